#pragma once
// Small helpers for holding and reading host objects.

#include <optional>
#include <string>

#include "binding/python.hpp"

namespace vesko::binding {

// Owns one reference (or none) and releases it on every path.
class OwnedRef {
public:
    explicit OwnedRef(PyObject* object) : object_(object) {}
    OwnedRef(const OwnedRef&) = delete;
    OwnedRef& operator=(const OwnedRef&) = delete;
    ~OwnedRef() { Py_XDECREF(object_); }
    PyObject* get() const { return object_; }

private:
    PyObject* object_;
};

// The UTF-8 text of a str; nothing (with the host's exception pending) when it
// cannot be encoded.
std::optional<std::string> utf8_text(PyObject* text);

// The text of attribute `name` of `object` when it is a str; nothing otherwise,
// with no exception left pending.
std::optional<std::string> text_attribute(PyObject* object, const char* name);

}  // namespace vesko::binding
