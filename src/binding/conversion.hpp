#pragma once
// Conversion of argument objects to plain values, one converter per kind of
// parameter, and the re-wording of a TypeError with the parameter's name.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "binding/binding.hpp"
#include "binding/float_buffer.hpp"
#include "binding/host_error.hpp"
#include "core/vector3.hpp"
#include "forest/row_table.hpp"

namespace vesko::binding {

double to_real(PyObject* object);
std::uint64_t to_unsigned(PyObject* object);
std::string to_text(PyObject* object);
std::vector<double> to_float_sequence(PyObject* object);
std::vector<std::vector<double>> to_row_sequence(PyObject* object);
std::vector<Vector3> to_triple_sequence(PyObject* object);

// A row sequence that is only read, during the call: the rows of a row-major
// float64 array in place (its buffer held until the argument goes), a copy of
// the rows of another 2-D float buffer, or the rows converted one by one.
class RowsArgument {
public:
    RowTable table() const;

private:
    friend RowsArgument to_row_table(PyObject* object);
    std::optional<FloatBuffer> buffer_;
    std::vector<double> copy_;
    const double* matrix_ = nullptr;
    std::size_t n_rows_ = 0;
    std::size_t width_ = 0;
    std::vector<std::vector<double>> rows_;
};

// The same values and refusals as to_row_sequence.
RowsArgument to_row_table(PyObject* object);

// Converts parameter i of a bound call: a refusal of exact type TypeError is
// re-worded "argument 'A': ..."; every other refusal passes unchanged.
template <class Converter>
auto convert_parameter(const BoundArguments& bound, std::size_t i, Converter convert) {
    try {
        return convert(bound[i]);
    } catch (const HostError& error) {
        if (!error.is_exact_type_error()) throw;
        throw error.named_argument(bound.description->parameters[i].name);
    }
}

// The typed accessors that the glue of every function uses. An optional
// parameter takes the default of its description when no argument was given.
struct Arguments {
    BoundArguments bound;

    double real(std::size_t i) const {
        return bound[i] ? convert_parameter(bound, i, to_real) : fallback(i, DefaultValue::Kind::real).real;
    }
    std::uint64_t count(std::size_t i) const {
        return bound[i] ? convert_parameter(bound, i, to_unsigned) : fallback(i, DefaultValue::Kind::count).count;
    }
    std::string text(std::size_t i) const {
        return bound[i] ? convert_parameter(bound, i, to_text)
                        : std::string(fallback(i, DefaultValue::Kind::text).text);
    }
    std::vector<double> floats(std::size_t i) const { return convert_parameter(bound, i, to_float_sequence); }
    std::vector<std::vector<double>> rows(std::size_t i) const { return convert_parameter(bound, i, to_row_sequence); }
    RowsArgument row_table(std::size_t i) const { return convert_parameter(bound, i, to_row_table); }
    std::vector<Vector3> triples(std::size_t i) const { return convert_parameter(bound, i, to_triple_sequence); }

private:
    // The default of parameter i, which must be of the kind asked for (a
    // count serves a real parameter too).
    const DefaultValue& fallback(std::size_t i, DefaultValue::Kind kind) const;
};

}  // namespace vesko::binding
