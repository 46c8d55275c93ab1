#pragma once
// The edge of every call: whatever a call throws becomes exactly one Python
// exception, and nothing ends the process.

#include <source_location>
#include <string>

#include "binding/python.hpp"

namespace vesko::binding {

// Raises PanicException(message) after writing the diagnostic to stderr.
void raise_panic(const std::string& message, const std::source_location& where);

// Maps the exception being handled (inside a catch block) to the host's
// pending exception.
void raise_current_exception() noexcept;

template <class Body>
PyObject* guarded_call(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        raise_current_exception();
        return nullptr;
    }
}

template <class Body>
int guarded_status(Body&& body) noexcept {
    try {
        body();
        return 0;
    } catch (...) {
        raise_current_exception();
        return -1;
    }
}

}  // namespace vesko::binding
