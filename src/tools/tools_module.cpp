// vesko_tools._native: the companion's native part. Its functions are
// installed by the host from the table; the module keeps no state of its own
// (the worker pool lives in the shared computation library).

#include "tools/tools_table.hpp"

namespace vesko::tools {
namespace {

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "vesko_tools._native",
    "Per-replica computations for vesko_tools (private: use vesko_tools.replicas).",
    0,
    kToolsFunctions,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace vesko::tools

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__native(void) {
    return PyModuleDef_Init(&vesko::tools::module_definition);
}
