// vesko_tools._native: the companion's native part. Its functions are
// installed by the host from the tables; the module keeps no state of its own
// (the worker pool lives in the shared computation library).

#include "binding/panic_exception.hpp"
#include "tools/interpreter_released.hpp"
#include "tools/tools_table.hpp"

namespace vesko::tools {
namespace {

int add_forest_functions(PyObject* module) { return PyModule_AddFunctions(module, FOREST_FUNCTIONS); }

int add_stats_functions(PyObject* module) { return PyModule_AddFunctions(module, STATS_FUNCTIONS); }

int add_summation_functions(PyObject* module) { return PyModule_AddFunctions(module, SUMMATION_FUNCTIONS); }

// The one type of fatal errors, which the shared binding library creates for
// both modules: the companion names it, so that callers can catch it by name.
int add_panic_exception(PyObject* module) {
    PyObject* type = binding::panic_exception_type();
    if (type == nullptr) return -1;
    Py_INCREF(type);
    if (PyModule_AddObject(module, "PanicException", type) < 0) {
        Py_DECREF(type);
        return -1;
    }
    return 0;
}

// Computations of daemon threads must not meet the interpreter's exit.
int add_exit_hook(PyObject*) { return register_exit_hook() ? 0 : -1; }

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(add_forest_functions)},
    {Py_mod_exec, reinterpret_cast<void*>(add_stats_functions)},
    {Py_mod_exec, reinterpret_cast<void*>(add_summation_functions)},
    {Py_mod_exec, reinterpret_cast<void*>(add_exit_hook)},
    {Py_mod_exec, reinterpret_cast<void*>(add_panic_exception)},
    {0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "vesko_tools._native",
    "Per-replica computations and saved forests for vesko_tools (private: use vesko_tools.replicas and "
    "vesko_tools.forests).",
    0,
    TOOLS_FUNCTIONS,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace vesko::tools

// PyMODINIT_FUNC exports it on every system (dllexport on Windows).
PyMODINIT_FUNC PyInit__native(void) { return PyModuleDef_Init(&vesko::tools::module_definition); }
