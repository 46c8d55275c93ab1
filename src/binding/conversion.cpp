/*
 * Converts host objects into C++ values for the bindings: reals, unsigned counts, text, and
 * sequences of reals, rows and 3-vectors. Each sequence converter first asks FloatBuffer for a
 * buffer of the wanted dimension and copies from it in one pass. Otherwise convert_sequence walks
 * the host iterator and converts item by item. Every failure becomes a C++ throw, either a
 * HostError built here or throw_pending for an exception the host already set. to_row_table skips
 * the copy for a dense float64 matrix by keeping the buffer inside the returned RowsArgument.
 */
#include "binding/conversion.hpp"

#include <utility>

#include "binding/float_buffer.hpp"
#include "binding/host_object.hpp"
#include "core/fatal_error.hpp"
#include "core/messages.hpp"

namespace vesko::binding {
namespace {

// Type-flag tests accept subclasses of str, int and tuple without running any host code.
bool is_str(PyObject* object) { return PyType_GetFlags(Py_TYPE(object)) & Py_TPFLAGS_UNICODE_SUBCLASS; }
bool is_int(PyObject* object) { return PyType_GetFlags(Py_TYPE(object)) & Py_TPFLAGS_LONG_SUBCLASS; }
bool is_tuple(PyObject* object) { return PyType_GetFlags(Py_TYPE(object)) & Py_TPFLAGS_TUPLE_SUBCLASS; }

// The abstract Sequence class, named in refusals; imported once and kept.
PyObject* sequence_class() {
    // Fetched on first use and kept for the life of the process, never released. If the import
    // fails, the host error is cleared and fail reports NO_SEQUENCE_CLASS instead.
    static PyObject* cls = nullptr;
    if (cls == nullptr) {
        PyObject* name = PyUnicode_FromString("collections.abc");
        PyObject* abc = name ? PyImport_Import(name) : nullptr;
        Py_XDECREF(name);
        PyObject* found = abc ? PyObject_GetAttrString(abc, "Sequence") : nullptr;
        Py_XDECREF(abc);
        if (found == nullptr) {
            PyErr_Clear();
            fail(message::NO_SEQUENCE_CLASS);
        }
        cls = found;
    }
    return cls;
}

// 16384 items between checks.
constexpr std::size_t ITEMS_BETWEEN_SIGNAL_CHECKS = 1 << 14;

// Walks a host sequence, converting each item; refuses strings and
// non-sequences first.
template <class Element, class ConvertItem>
std::vector<Element> convert_sequence(PyObject* object, ConvertItem convert_item) {
    // A str is itself a sequence of strings, so it is refused before the generic sequence test.
    if (is_str(object)) throw HostError(PyExc_TypeError, message::STR_AS_SEQUENCE);
    if (!PySequence_Check(object))
        throw not_an_instance(object, text_attribute(sequence_class(), "__name__").value_or("Sequence").c_str());

    std::vector<Element> out;
    // The length only sizes the reservation. A failed size query is cleared and the walk goes on
    // by iteration.
    Py_ssize_t length = PyObject_Size(object);
    if (length < 0) {
        PyErr_Clear();
    } else {
        out.reserve(static_cast<size_t>(length));
    }
    OwnedRef iterator(PyObject_GetIter(object));
    if (iterator.get() == nullptr) throw_pending();
    // taken starts at 1, so signals are checked after items 16384, 32768 and so on.
    for (std::size_t taken = 1;; ++taken) {
        OwnedRef item(PyIter_Next(iterator.get()));
        // A null item means either the end or an error; the PyErr_Occurred check after the loop
        // tells them apart.
        if (item.get() == nullptr) break;
        out.push_back(convert_item(item.get()));
        // An iterator written in C runs no bytecode, which would check for
        // signals: a very long (or endless) one must still answer Ctrl-C.
        if (taken % ITEMS_BETWEEN_SIGNAL_CHECKS == 0 && PyErr_CheckSignals() < 0) throw_pending();
    }
    if (PyErr_Occurred()) throw_pending();
    return out;
}

}  // namespace

double to_real(PyObject* object) {
    double value = PyFloat_AsDouble(object);
    // -1.0 is also a valid real, so it counts as a failure only when an error is pending.
    if (value == -1.0 && PyErr_Occurred()) throw_pending();
    return value;
}

std::uint64_t to_unsigned(PyObject* object) {
    // The all-ones value is the host's error result; a genuine 2^64 - 1 is told apart by
    // PyErr_Occurred.
    constexpr unsigned long long FAILURE = static_cast<unsigned long long>(-1);
    if (is_int(object)) {
        unsigned long long value = PyLong_AsUnsignedLongLong(object);
        if (value == FAILURE && PyErr_Occurred()) throw_pending();
        return value;
    }
    // Non-int objects go through __index__, so a float is refused while an index-like object is
    // accepted.
    OwnedRef index(PyNumber_Index(object));
    if (index.get() == nullptr) throw_pending();
    unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
    if (value == FAILURE && PyErr_Occurred()) throw_pending();
    return value;
}

std::string to_text(PyObject* object) {
    if (!is_str(object)) throw not_an_instance(object, "str");
    std::optional<std::string> text = utf8_text(object);
    if (!text) throw_pending();
    return *std::move(text);
}

std::vector<double> to_float_sequence(PyObject* object) {
    // The buffer path is tried only for non-str sequences. When FloatBuffer::of returns nothing,
    // every item is converted separately.
    if (!is_str(object) && PySequence_Check(object)) {
        if (std::optional<FloatBuffer> buffer = FloatBuffer::of(object, 1)) {
            std::vector<double> out(buffer->size());
            buffer->copy_to(out.data());
            return out;
        }
    }
    return convert_sequence<double>(object, to_real);
}

std::vector<std::vector<double>> to_row_sequence(PyObject* object) {
    if (!is_str(object) && PySequence_Check(object)) {
        if (std::optional<FloatBuffer> buffer = FloatBuffer::of(object, 2)) {
            // Entries are row-major: with width 3, row 2 is entries 6 to 8.
            const std::size_t width = buffer->extent(1);
            std::vector<double> entries(buffer->size());
            buffer->copy_to(entries.data());
            std::vector<std::vector<double>> rows(buffer->extent(0));
            for (std::size_t r = 0; r < rows.size(); ++r)
                rows[r].assign(entries.begin() + r * width, entries.begin() + (r + 1) * width);
            return rows;
        }
    }
    // Each row goes through to_float_sequence; row lengths are not compared here.
    return convert_sequence<std::vector<double>>(object, to_float_sequence);
}

RowsArgument to_row_table(PyObject* object) {
    RowsArgument argument;
    if (!is_str(object) && PySequence_Check(object)) {
        if (std::optional<FloatBuffer> buffer = FloatBuffer::of(object, 2)) {
            argument.n_rows_ = buffer->extent(0);
            argument.width_ = buffer->extent(1);
            // For dense float64 data the buffer's own memory is used, and the buffer is moved into
            // the argument so it lives as long as the argument does.
            if (buffer->is_dense_float64()) {
                argument.matrix_ = buffer->dense_float64();
                argument.buffer_.emplace(std::move(*buffer));
            } else {
                // Any other layout is copied once into copy_, which matrix_ then points at.
                argument.copy_.resize(buffer->size());
                buffer->copy_to(argument.copy_.data());
                argument.matrix_ = argument.copy_.data();
            }
            return argument;
        }
    }
    // matrix_ stays null on this path, which tells table() to use rows_.
    argument.rows_ = to_row_sequence(object);
    return argument;
}

RowTable RowsArgument::table() const {
    if (matrix_ != nullptr) return RowTable(matrix_, n_rows_, width_);
    return RowTable(rows_);
}

std::vector<Vector3> to_triple_sequence(PyObject* object) {
    // A two-dimensional buffer must be exactly 3 wide. Any other width falls through to the item
    // path, where each item must be a tuple of length 3.
    if (std::optional<FloatBuffer> buffer = FloatBuffer::of(object, 2); buffer && buffer->extent(1) == 3) {
        std::vector<double> entries(buffer->size());
        buffer->copy_to(entries.data());
        std::vector<Vector3> points(buffer->extent(0));
        for (std::size_t i = 0; i < points.size(); ++i)
            points[i] = Vector3{entries[3 * i], entries[3 * i + 1], entries[3 * i + 2]};
        return points;
    }
    return convert_sequence<Vector3>(object, [](PyObject* item) {
        // Only tuples are accepted; a list item such as [1, 2, 3] is refused with TypeError, and a
        // tuple of another length with ValueError.
        if (!is_tuple(item)) throw not_an_instance(item, "tuple");
        Py_ssize_t length = PyTuple_Size(item);
        if (length != 3) {
            throw HostError(PyExc_ValueError, message::tuple_length(length));
        }
        double x = to_real(PyTuple_GetItem(item, 0));
        double y = to_real(PyTuple_GetItem(item, 1));
        double z = to_real(PyTuple_GetItem(item, 2));
        return Vector3{x, y, z};
    });
}

const DefaultValue& Arguments::fallback(std::size_t i, DefaultValue::Kind kind) const {
    const DefaultValue& value = bound.description->parameters[i].fallback;
    // A count default also serves a real parameter: "4000" is read as 4000.0 from value.real. Any
    // other mismatch is a fatal error naming the parameter.
    const bool serves = value.kind == kind ||
                        (kind == DefaultValue::Kind::real && value.kind == DefaultValue::Kind::count);
    if (!serves) fail(message::no_default(bound.description->parameters[i].name));
    return value;
}

}  // namespace vesko::binding
