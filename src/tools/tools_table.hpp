#pragma once
// The functions of the companion's native module, each table ending with a
// null entry: the per-replica computations, the summation rules and the
// saved forests.

#include "module/python.hpp"

namespace vesko::tools {

extern PyMethodDef kToolsFunctions[];
extern PyMethodDef kSummationFunctions[];
extern PyMethodDef kForestFunctions[];
extern PyMethodDef kStatsFunctions[];

}  // namespace vesko::tools
