// vesko_tools._native: the companion's native part. Its functions are
// installed by the host from the tables; the module keeps no state of its own
// (the worker pool lives in the shared computation library).

#include "tools/tools_table.hpp"

namespace vesko::tools {
namespace {

int add_forest_functions(PyObject* module) { return PyModule_AddFunctions(module, kForestFunctions); }

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(add_forest_functions)},
    {0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "vesko_tools._native",
    "Per-replica computations and saved forests for vesko_tools (private: use vesko_tools.replicas and "
    "vesko_tools.forests).",
    0,
    kToolsFunctions,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace vesko::tools

// PyMODINIT_FUNC exports it on every system (dllexport on Windows).
PyMODINIT_FUNC PyInit__native(void) { return PyModuleDef_Init(&vesko::tools::module_definition); }
