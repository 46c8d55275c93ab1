#pragma once
// Error values: a refusal that becomes a Python exception at the edge of the
// call. A refusal built by the module itself keeps only its type and text, so
// a refusal that is caught and re-worded never creates a host object.

#include <string>

#include "binding/python.hpp"
#include "core/exception_type.hpp"

namespace vesko::binding {

class VESKO_EXCEPTION_TYPE HostError {
public:
    // A refusal of our own: the exception object is made only when raised.
    HostError(PyObject* type, std::string message);

    // Takes the host's pending exception (one must be pending).
    static HostError fetch_pending();

    HostError(HostError&& other) noexcept;
    HostError& operator=(HostError&&) = delete;
    HostError(const HostError&) = delete;
    virtual ~HostError();

    // Makes this the host's pending exception; the error is spent afterwards.
    void raise() const;

    // True when the exception's type is exactly TypeError (not a subclass).
    bool is_exact_type_error() const;

    // The same error, re-worded "argument 'A': ..." with the original cause.
    HostError named_argument(const char* parameter) const;

private:
    HostError() = default;
    PyObject* type_ = nullptr;       // owned
    PyObject* value_ = nullptr;      // owned; null for a deferred error
    PyObject* traceback_ = nullptr;  // owned
    std::string message_;            // text of a deferred error
};

// Throws the host's pending exception as a HostError.
[[noreturn]] void throw_pending();

// A new reference from a host call that must not fail, or the pending exception thrown.
inline PyObject* checked(PyObject* object) {
    if (object == nullptr) throw_pending();
    return object;
}

// The qualified name of an object's type, as used in refusals.
std::string type_qualname(PyObject* object);

// "'T' object is not an instance of 'TARGET'" ("'None' is not ..." for None).
HostError not_an_instance(PyObject* object, const char* target);

}  // namespace vesko::binding
