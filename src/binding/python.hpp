#pragma once
// The one place that pulls in the host's headers; the stable ABI only.

#ifndef Py_LIMITED_API
#error "the module must be built against the stable ABI (Py_LIMITED_API)"
#endif
#define PY_SSIZE_T_CLEAN
#include <Python.h>
