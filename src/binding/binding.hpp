#pragma once
// Binding of positional and keyword arguments to a function's parameters,
// with the refusals every function shares, and the static descriptions they
// are bound by. A description is written once, as its parameter list: the
// counts are derived from it, its size is checked against the binding's slots
// and its defaults against the docstring's signature line, all at compile time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "binding/python.hpp"

namespace vesko::binding {

// The default of an optional parameter, from its text in the signature line:
// a decimal count ("0", "4000"), which also serves a real parameter; a short
// decimal real ("1.0", "0.5"); or a quoted text ("\"f32\"").
struct DefaultValue {
    enum class Kind { none, count, real, text };
    Kind kind = Kind::none;
    std::uint64_t count = 0;
    double real = 0.0;
    std::string_view text;
};

namespace detail {

[[noreturn]] inline void description_error(const char*) { throw "invalid function description"; }

consteval DefaultValue parse_default(std::string_view text) {
    DefaultValue value;
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        value.kind = DefaultValue::Kind::text;
        value.text = text.substr(1, text.size() - 2);
        return value;
    }
    // Digits, at most one '.' with digits after it. With fewer than 16
    // significant digits the mantissa and the power of ten are exact doubles,
    // so their quotient is the correctly rounded value of the text.
    std::uint64_t mantissa = 0;
    std::uint64_t scale = 1;
    std::size_t digits = 0;
    bool point = false;
    for (char c : text) {
        if (c == '.' && !point && digits > 0) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            if (++digits > 15) description_error("a default with too many digits");
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
            if (point) scale *= 10;
        } else {
            description_error("a default that is neither a count, a real nor a quoted text");
        }
    }
    if (digits == 0 || (point && scale == 1)) description_error("a default without digits");
    value.kind = point ? DefaultValue::Kind::real : DefaultValue::Kind::count;
    value.count = point ? 0 : mantissa;
    value.real = static_cast<double>(mantissa) / static_cast<double>(scale);
    return value;
}

}  // namespace detail

// One parameter: its name and, when it is optional, its default exactly as the
// signature line of the docstring writes it.
struct Parameter {
    consteval Parameter(const char* parameter_name) : name(parameter_name) {}
    consteval Parameter(const char* parameter_name, const char* default_text)
        : name(parameter_name), default_text(default_text), fallback(detail::parse_default(default_text)) {}

    const char* name;
    const char* default_text = nullptr;
    DefaultValue fallback;

    constexpr bool optional() const { return default_text != nullptr; }
};

// One static record per function or method, made by describe().
struct FunctionDescription {
    const char* class_name;  // null for module functions
    const char* name;
    const Parameter* parameters;
    std::size_t parameter_count;
    std::size_t required_count;  // the leading parameters without a default

    // "name()" or "Class.name()", as refusals show it.
    std::string display_name() const;
};

inline constexpr std::size_t MAX_PARAMETERS = 12;

// The description of a function with the given parameters; optional ones
// come last.
template <std::size_t N>
consteval FunctionDescription describe(const char* class_name, const char* name, const Parameter (&parameters)[N]) {
    static_assert(N <= MAX_PARAMETERS, "more parameters than a call binds: raise MAX_PARAMETERS");
    std::size_t required = 0;
    while (required < N && !parameters[required].optional()) ++required;
    for (std::size_t p = required; p < N; ++p)
        if (!parameters[p].optional()) detail::description_error("a required parameter after an optional one");
    return FunctionDescription{class_name, name, parameters, N, required};
}

// A docstring whose first line is the text signature of Description: its
// name, then "($self, " for an instance method, the parameters with their
// defaults ("seed=0"), ")" and the line "--" with an empty line. Checked when
// the program is compiled.
template <const FunctionDescription& Description>
struct Docstring {
    consteval Docstring(const char* docstring) : text(docstring) {
        std::string_view rest(docstring);
        const auto take = [&rest](std::string_view expected) {
            if (!rest.starts_with(expected)) return false;
            rest.remove_prefix(expected.size());
            return true;
        };
        if (!take(Description.name) || !take("(")) detail::description_error("a docstring of another function");
        if (Description.class_name != nullptr && take("$self") && Description.parameter_count != 0 && !take(", "))
            detail::description_error("a receiver without a separator");
        for (std::size_t p = 0; p < Description.parameter_count; ++p) {
            const Parameter& parameter = Description.parameters[p];
            if ((p > 0 && !take(", ")) || !take(parameter.name))
                detail::description_error("a signature line whose parameters differ from the description");
            if (parameter.optional() && (!take("=") || !take(parameter.default_text)))
                detail::description_error("a signature line whose defaults differ from the description");
        }
        if (!take(")\n--\n\n")) detail::description_error("a signature line with more parameters than described");
    }

    const char* text;
};

// One borrowed argument object per parameter; null where nothing was given.
struct BoundArguments {
    const FunctionDescription* description;
    std::array<PyObject*, MAX_PARAMETERS> slots{};

    PyObject* operator[](std::size_t i) const { return slots[i]; }
};

// Throws HostError (TypeError) on surplus, unknown, duplicate or missing arguments.
BoundArguments bind_arguments(const FunctionDescription& description, PyObject* args, PyObject* kwargs);

}  // namespace vesko::binding
