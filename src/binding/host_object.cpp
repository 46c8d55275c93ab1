/*
 * Turns host str objects into std::string. utf8_text encodes through a temporary bytes object held
 * by an OwnedRef. text_attribute reads an attribute and clears every failure, including a value
 * that is not a str.
 */
#include "binding/host_object.hpp"

namespace vesko::binding {

std::optional<std::string> utf8_text(PyObject* text) {
    OwnedRef bytes(PyUnicode_AsUTF8String(text));
    if (bytes.get() == nullptr) return std::nullopt;
    // The length comes from PyBytes_Size, so embedded NUL bytes are kept.
    return std::string(PyBytes_AsString(bytes.get()), static_cast<size_t>(PyBytes_Size(bytes.get())));
}

std::optional<std::string> text_attribute(PyObject* object, const char* name) {
    OwnedRef value(PyObject_GetAttrString(object, name));
    std::optional<std::string> text;
    if (value.get() != nullptr && PyUnicode_Check(value.get())) text = utf8_text(value.get());
    PyErr_Clear();
    return text;
}

}  // namespace vesko::binding
