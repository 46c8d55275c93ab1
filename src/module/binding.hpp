#pragma once
// Binding of positional and keyword arguments to a function's parameters,
// with the refusals every function shares.

#include <array>
#include <cstddef>
#include <string>

#include "module/python.hpp"

namespace vesko::module {

// One static record per function or method.
struct FunctionDescription {
    const char* class_name;  // null for module functions
    const char* name;
    const char* const* parameters;
    std::size_t parameter_count;
    std::size_t required_count;

    // "name()" or "Class.name()", as refusals show it.
    std::string display_name() const;
};

inline constexpr std::size_t kMaxParameters = 12;

// One borrowed argument object per parameter; null where nothing was given.
struct BoundArguments {
    const FunctionDescription* description;
    std::array<PyObject*, kMaxParameters> slots{};

    PyObject* operator[](std::size_t i) const { return slots[i]; }
};

// Throws HostError (TypeError) on surplus, unknown, duplicate or missing arguments.
BoundArguments bind_arguments(const FunctionDescription& description, PyObject* args, PyObject* kwargs);

}  // namespace vesko::module
