// The module object: one exported entry point, multi-phase initialisation and
// the execution step that installs every attribute in order.

#include "binding/call_guard.hpp"
#include "binding/forest_object.hpp"
#include "binding/host_error.hpp"
#include "binding/host_object.hpp"
#include "core/fatal_error.hpp"
#include "core/interruption.hpp"
#include "core/isa.hpp"
#include "core/messages.hpp"
#include "module/function_table.hpp"

namespace vesko::module {

// The glue of this module is written in the shared binding machinery's terms.
using namespace vesko::binding;
namespace {

// From the build, which takes it from pyproject.toml.
constexpr const char* VERSION = VESKO_VERSION;

// Appends the name to __all__ (creating the list on first use) and sets the attribute.
void install(PyObject* module, PyObject* name, PyObject* value) {
    PyObject* all = PyObject_GetAttrString(module, "__all__");
    if (all == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_pending();
        PyErr_Clear();
        all = PyList_New(0);
        if (all == nullptr) throw_pending();
        if (PyObject_SetAttrString(module, "__all__", all) < 0) {
            Py_DECREF(all);
            throw_pending();
        }
    }
    OwnedRef all_ref(all);
    if (!PyList_Check(all)) throw not_an_instance(all, "list");
    if (PyList_Append(all, name) < 0) {
        PyErr_Clear();
        fail(message::NO_ALL_LIST);
    }
    if (PyObject_SetAttr(module, name, value) < 0) throw_pending();
}

// Ctrl-C reaches long computations through this poll, run on the calling thread.
bool host_signal_pending() { return PyErr_CheckSignals() != 0; }

void execute(PyObject* module) {
    if (!PyModule_Check(module)) throw not_an_instance(module, "module");

    OwnedRef version_name(checked(PyUnicode_FromStringAndSize("__version__", 11)));
    OwnedRef version(checked(PyUnicode_FromString(VERSION)));
    install(module, version_name.get(), version.get());

    OwnedRef module_name(checked(PyModule_GetNameObject(module)));
    for (PyMethodDef* definition : MODULE_FUNCTIONS) {
        OwnedRef function(checked(PyCMethod_New(definition, module, module_name.get(), nullptr)));
        OwnedRef name(checked(PyObject_GetAttrString(function.get(), "__name__")));
        install(module, name.get(), function.get());
    }

    OwnedRef forest_name(checked(PyUnicode_FromString("Forest")));
    install(module, forest_name.get(), forest_class());

    set_host_interrupt_poll(host_signal_pending);

    // The instruction set was chosen when the library loaded, without the host.
    if (const std::optional<std::string> unknown = take_unknown_isa_request()) {
        // An unknown name leaves the widest supported set.
        const std::string text = message::unknown_isa(*unknown, isa_name(supported_isas().back()));
        if (PyErr_WarnEx(PyExc_RuntimeWarning, text.c_str(), 1) < 0) throw_pending();
    }
}

int exec_module(PyObject* module) noexcept {
    return guarded_status([&] { execute(module); });
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT, "vesko", "", 0, nullptr, module_slots, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace vesko::module

// PyMODINIT_FUNC exports it on every system (dllexport on Windows).
PyMODINIT_FUNC PyInit_vesko(void) { return PyModuleDef_Init(&vesko::module::module_definition); }
