/*
 * Binds a call's positional tuple and keyword dict to the slots of a FunctionDescription, throwing
 * HostError (TypeError) for surplus positionals, unknown or repeated keywords and missing required
 * parameters. Positionals fill the leading slots first, then keywords fill slots by name. The
 * missing check runs last, so a keyword may supply a required parameter. Slots hold the borrowed
 * objects of args and kwargs, so they are valid only while those are.
 */
#include "binding/binding.hpp"

#include <cstring>
#include <vector>

#include "binding/host_error.hpp"
#include "binding/host_object.hpp"
#include "core/messages.hpp"

namespace vesko::binding {
namespace {

[[noreturn]] void refuse(const FunctionDescription& d, const std::string& tail) {
    throw HostError(PyExc_TypeError, d.display_name() + " " + tail);
}

// With required_count 1 of parameter_count 3 the count text is "from 1 to 3"; when every parameter
// is required it is just "3".
void refuse_surplus(const FunctionDescription& d, Py_ssize_t given) {
    std::string count = d.required_count == d.parameter_count
                            ? std::to_string(d.parameter_count)
                            : "from " + std::to_string(d.required_count) + " to " + std::to_string(d.parameter_count);
    refuse(d, message::surplus_positional(count, given));
}

// 'a'; 'a' and 'b'; 'a', 'b', and 'c'
std::string quoted_list(const std::vector<const char*>& names) {
    // Commas appear only with more than two names: {a, b} gives 'a' and 'b', while {a, b, c} gives
    // 'a', 'b', and 'c'.
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            if (names.size() > 2) out += ",";
            out += i + 1 == names.size() ? " and " : " ";
        }
        out += "'";
        out += names[i];
        out += "'";
    }
    return out;
}

// A key that utf8_text cannot convert leaves the host's exception pending, and throw_pending
// rethrows it as a C++ exception.
std::string keyword_name(PyObject* key) {
    std::optional<std::string> name = utf8_text(key);
    if (!name) throw_pending();
    return *std::move(name);
}

}  // namespace

std::string FunctionDescription::display_name() const {
    std::string out = class_name ? std::string(class_name) + "." : std::string();
    return out + name + "()";
}

BoundArguments bind_arguments(const FunctionDescription& d, PyObject* args, PyObject* kwargs) {
    BoundArguments bound{&d};
    Py_ssize_t given = args ? PyTuple_Size(args) : 0;
    auto parameter_count = static_cast<Py_ssize_t>(d.parameter_count);
    // Only the slots that exist are filled; a surplus count is refused on the next line anyway.
    for (Py_ssize_t i = 0; i < given && i < parameter_count; ++i) bound.slots[i] = PyTuple_GetItem(args, i);
    if (given > parameter_count) refuse_surplus(d, given);

    if (kwargs != nullptr) {
        Py_ssize_t position = 0;
        PyObject* key;
        PyObject* value;
        while (PyDict_Next(kwargs, &position, &key, &value)) {
            std::string name = keyword_name(key);
            std::size_t slot = d.parameter_count;
            // Linear search by name; slot keeps the value parameter_count when nothing matches,
            // which marks the keyword as unknown.
            for (std::size_t p = 0; p < d.parameter_count; ++p) {
                if (name == d.parameters[p].name) {
                    slot = p;
                    break;
                }
            }
            if (slot == d.parameter_count) refuse(d, message::unexpected_keyword(name));
            // A filled slot means the parameter was already given positionally, e.g. f(1, a=2)
            // where 'a' is the first parameter.
            if (bound.slots[slot] != nullptr) refuse(d, message::duplicate_argument(name));
            bound.slots[slot] = value;
        }
    }

    // Slots below given were filled positionally, so only parameters from given up to
    // required_count can still be empty.
    if (given < static_cast<Py_ssize_t>(d.required_count)) {
        std::vector<const char*> missing;
        for (std::size_t p = static_cast<std::size_t>(given); p < d.required_count; ++p) {
            if (bound.slots[p] == nullptr) missing.push_back(d.parameters[p].name);
        }
        if (!missing.empty()) {
            refuse(d, message::missing_positional(missing.size(), quoted_list(missing)));
        }
    }
    return bound;
}

}  // namespace vesko::binding
