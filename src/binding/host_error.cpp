/*
 * Implements HostError, which holds either a deferred refusal (a type and a text, no exception
 * object) or a fetched host exception (type, value and traceback), all as owned references.
 * fetch_pending and named_argument build errors. raise makes an error the pending exception: for a
 * deferred one it sets the string, and otherwise it restores the triple with new references, so
 * the error keeps its own. named_argument re-words a TypeError and keeps its __cause__.
 */
#include "binding/host_error.hpp"

#include <utility>

#include "binding/host_object.hpp"
#include "core/messages.hpp"

namespace vesko::binding {

HostError::HostError(PyObject* type, std::string message) : message_(std::move(message)) {
    Py_INCREF(type);
    type_ = type;
}

HostError HostError::fetch_pending() {
    HostError error;
    // PyErr_Fetch hands over its references and clears the indicator; when nothing was pending, a
    // SystemError with fixed text stands in.
    PyErr_Fetch(&error.type_, &error.value_, &error.traceback_);
    if (error.type_ == nullptr) {
        error.type_ = PyExc_SystemError;
        Py_INCREF(error.type_);
        error.message_ = message::NO_PENDING_ERROR;
    }
    return error;
}

HostError::HostError(HostError&& other) noexcept
    : type_(std::exchange(other.type_, nullptr)),
      value_(std::exchange(other.value_, nullptr)),
      traceback_(std::exchange(other.traceback_, nullptr)),
      message_(std::move(other.message_)) {}

HostError::~HostError() {
    Py_XDECREF(type_);
    Py_XDECREF(value_);
    Py_XDECREF(traceback_);
}

void HostError::raise() const {
    if (type_ == nullptr) return;
    if (value_ == nullptr && traceback_ == nullptr && !message_.empty()) {
        PyErr_SetString(type_, message_.c_str());
        return;
    }
    // PyErr_Restore steals its three references, so each one is increfed first.
    Py_INCREF(type_);
    Py_XINCREF(value_);
    Py_XINCREF(traceback_);
    PyErr_Restore(type_, value_, traceback_);
}

bool HostError::is_exact_type_error() const { return type_ == PyExc_TypeError; }

HostError HostError::named_argument(const char* parameter) const {
    std::string prefix = message::for_argument(parameter);
    // A deferred error gets the prefix on its own text, and no host object is made; for example,
    // "expected float" for x becomes the prefix for x followed by that text.
    if (value_ == nullptr) return HostError(PyExc_TypeError, prefix + message_);

    // A host exception: take its text and keep its own cause.
    PyObject* type = type_;
    PyObject* value = value_;
    PyObject* traceback = traceback_;
    Py_INCREF(type);
    Py_INCREF(value);
    Py_XINCREF(traceback);
    // Normalisation may replace the pointers, so it works on new references to copies of the
    // fields, not on the fields themselves.
    PyErr_NormalizeException(&type, &value, &traceback);
    std::string text;
    PyObject* cause = nullptr;
    if (value != nullptr) {
        OwnedRef str(PyObject_Str(value));
        if (str.get() != nullptr) text = utf8_text(str.get()).value_or("");
        // Any failure of str or of encoding is cleared, and text is left empty.
        PyErr_Clear();
        cause = PyException_GetCause(value);  // new reference or null
    }
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);

    // With no cause, the result can stay deferred.
    if (cause == nullptr) return HostError(PyExc_TypeError, prefix + text);

    PyObject* message = PyUnicode_FromStringAndSize((prefix + text).data(),
                                                    static_cast<Py_ssize_t>(prefix.size() + text.size()));
    // A TypeError instance is built so that the cause can be attached to it.
    PyObject* renamed = message ? PyObject_CallFunctionObjArgs(PyExc_TypeError, message, nullptr) : nullptr;
    Py_XDECREF(message);
    if (renamed == nullptr) {
        Py_DECREF(cause);
        // If the new exception cannot be made, the host's pending error is returned instead of the
        // re-wording.
        return fetch_pending();
    }
    PyException_SetCause(renamed, cause);  // steals cause
    HostError error;
    error.type_ = PyExc_TypeError;
    Py_INCREF(error.type_);
    error.value_ = renamed;
    return error;
}

void throw_pending() { throw HostError::fetch_pending(); }

std::string type_qualname(PyObject* object) {
    return text_attribute(reinterpret_cast<PyObject*>(Py_TYPE(object)), "__qualname__").value_or(message::UNNAMED_TYPE);
}

HostError not_an_instance(PyObject* object, const char* target) {
    if (object == Py_None) {
        return HostError(PyExc_TypeError, message::none_not_an_instance(target));
    }
    return HostError(PyExc_TypeError, message::not_an_instance(type_qualname(object), target));
}

}  // namespace vesko::binding
