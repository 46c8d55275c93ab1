#pragma once
// Plain values back to new host objects. A host object that cannot be made
// (no memory) leaves the host's own exception pending and ends the call. A
// long list answers Ctrl-C while it is filled.

#include <cstdint>
#include <span>

#include "binding/python.hpp"
#include "core/vector3.hpp"

namespace vesko::binding {

// What one point costs the host once returned: its list entry, the tuple and
// three floats. Refusals of large point results count it.
inline constexpr std::uint64_t POINT_RESULT_BYTES = 8 + 64 + 3 * 24;

PyObject* float_result(double value);
PyObject* float_list_result(std::span<const double> values);
PyObject* point_list_result(std::span<const Vector3> points);

}  // namespace vesko::binding
