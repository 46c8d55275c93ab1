#include "binding/call_guard.hpp"

#include <cstdio>
#include <exception>
#include <new>
#include <stdexcept>

#include "binding/host_error.hpp"
#include "binding/panic_exception.hpp"
#include "core/fatal_error.hpp"
#include "core/messages.hpp"

namespace vesko::binding {

void raise_panic(const std::string& message, const std::source_location& where) {
    std::fprintf(stderr, "vesko: fatal error at %s:%u in %s: %s\n", where.file_name(),
                 static_cast<unsigned>(where.line()), where.function_name(), message.c_str());
    std::fflush(stderr);
    PyObject* type = panic_exception_type();
    if (type == nullptr) return;  // the failure to create it is pending instead
    PyObject* text = PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size()));
    if (text == nullptr) return;
    PyErr_SetObject(type, text);
    Py_DECREF(text);
}

void raise_current_exception() noexcept {
    try {
        try {
            throw;
        } catch (const HostError& error) {
            error.raise();
        } catch (const FatalError& error) {
            raise_panic(error.what(), error.where());
        } catch (const Interrupted&) {
            // The host's poll already left its exception (KeyboardInterrupt) pending.
            if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
        } catch (const MemoryRefused& error) {
            PyErr_SetString(PyExc_MemoryError, error.what());
        } catch (const std::bad_alloc&) {
            PyErr_NoMemory();
        } catch (const std::length_error&) {
            raise_panic(message::CAPACITY_OVERFLOW, std::source_location::current());
        } catch (const std::exception& error) {
            raise_panic(error.what(), std::source_location::current());
        } catch (...) {
            raise_panic(message::WITHOUT_MESSAGE, std::source_location::current());
        }
    } catch (...) {
        // Reporting failed in turn (no memory left for the message): the
        // process must live on, so leave the plainest exception we can.
        if (!PyErr_Occurred()) PyErr_NoMemory();
    }
}

}  // namespace vesko::binding
