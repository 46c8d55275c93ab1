#pragma once
// The functions of the companion's native module, ending with a null entry.

#include "module/python.hpp"

namespace vesko::tools {

extern PyMethodDef kToolsFunctions[];

}  // namespace vesko::tools
