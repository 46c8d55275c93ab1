#pragma once
// Plain values back to new host objects. A host object that cannot be made
// (no memory) leaves the host's own exception pending and ends the call.

#include <span>

#include "core/vector3.hpp"
#include "module/python.hpp"

namespace vesko::module {

PyObject* float_result(double value);
PyObject* float_list_result(std::span<const double> values);
PyObject* point_list_result(std::span<const Vector3> points);

}  // namespace vesko::module
