#pragma once
// The functions of the companion's native module, each table ending with a
// null entry: the per-replica computations, the summation rules and the
// saved forests.

#include "binding/python.hpp"

namespace vesko::tools {

extern PyMethodDef TOOLS_FUNCTIONS[];
extern PyMethodDef SUMMATION_FUNCTIONS[];
extern PyMethodDef FOREST_FUNCTIONS[];
extern PyMethodDef STATS_FUNCTIONS[];

}  // namespace vesko::tools
