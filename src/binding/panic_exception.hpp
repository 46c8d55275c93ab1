#pragma once

#include "binding/python.hpp"

namespace vesko::binding {

// The exception type of fatal errors, created on first use and kept for the
// life of the process. Borrowed reference; null with an exception pending if
// it cannot be created.
PyObject* panic_exception_type();

}  // namespace vesko::binding
