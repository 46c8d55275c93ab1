/*
 * Creates, on first request, a BaseException subclass for fatal errors with the dotted name shown,
 * and keeps it in a process-wide pointer.
 */
#include "binding/panic_exception.hpp"

namespace vesko::binding {
namespace {

constexpr const char* PANIC_DOC =
    "Raised when vesko's compiled code, called from Python, fails fatally.\n"
    "\n"
    "Like SystemExit, it derives from BaseException rather than Exception, so it\n"
    "usually propagates all the way up the stack and ends the interpreter.\n";

PyObject* g_panic_type = nullptr;

}  // namespace

PyObject* panic_exception_type() {
    // Every caller holds the interpreter lock, which serialises the creation.
    if (g_panic_type == nullptr) {
        // If creation fails, the pointer stays null, so the next call tries again; once made, the
        // type is never released.
        g_panic_type = PyErr_NewExceptionWithDoc("pyo3_runtime.PanicException", PANIC_DOC, PyExc_BaseException,
                                                 nullptr);
    }
    return g_panic_type;
}

}  // namespace vesko::binding
