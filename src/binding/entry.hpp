#pragma once
// The frame every function and method shares: bind, convert, compute,
// convert back, all under the guard. A new function is a description and a
// body; this turns the pair into the host's calling convention.

#include "binding/binding.hpp"
#include "binding/call_guard.hpp"
#include "binding/conversion.hpp"

namespace vesko::binding {

using Body = PyObject* (*)(PyObject* self, const Arguments& arguments);

template <const FunctionDescription& Description, Body Run>
PyObject* entry_point(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    return guarded_call([&] { return Run(self, Arguments{bind_arguments(Description, args, kwargs)}); });
}

// The method table entry; the docstring's signature line is checked against
// the description when the program is compiled.
template <const FunctionDescription& Description, Body Run>
constexpr PyMethodDef method_definition(Docstring<Description> doc, int extra_flags = 0) {
    return PyMethodDef{Description.name,
                       reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(entry_point<Description, Run>)),
                       METH_VARARGS | METH_KEYWORDS | extra_flags, doc.text};
}

}  // namespace vesko::binding
