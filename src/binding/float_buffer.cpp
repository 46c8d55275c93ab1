/*
 * Wraps one host buffer export in a move-only owner, after checking that it describes 1-D or 2-D
 * native float64 or float32 data with both shape and strides. FloatBuffer::of asks for a read-only
 * strided view and releases any view it cannot read. Otherwise it hands the view to the object,
 * whose destructor releases it once; a moved-from object holds nothing. copy_to then either copies
 * a C-contiguous float64 block in one memcpy, or walks shape and strides entry by entry and widens
 * float32 entries to double.
 */
#include "binding/float_buffer.hpp"

#include <bit>
#include <cstring>
#include <utility>

namespace vesko::binding {
namespace {

// 'd' or 'f' when the format names one native-order float64 or float32, with
// or without a byte-order mark; 0 otherwise.
char native_float_code(const char* format) {
    // A null format means unsigned bytes under the buffer protocol, which is never a float here.
    if (format == nullptr) return 0;  // no format: unsigned bytes
    const char* code = format;
    switch (*code) {
        case '@':
        case '=': ++code; break;
        case '<':
            // '<' means little-endian, so it is accepted only on a little-endian host; for
            // example, "<d" on a big-endian host is refused.
            if constexpr (std::endian::native != std::endian::little) return 0;
            ++code;
            break;
        case '>':
        case '!':
            if constexpr (std::endian::native != std::endian::big) return 0;
            ++code;
            break;
        default: break;
    }
    // Exactly one code character may follow the optional mark, so "dd", "2d" or "Zd" are all
    // refused.
    if ((code[0] == 'd' || code[0] == 'f') && code[1] == '\0') return code[0];
    return 0;
}

double read_entry(const char* at, bool is_float64) {
    if (is_float64) {
        double value;
        // The bytes are copied rather than read through a cast pointer, because a strided entry
        // need not be aligned for its type.
        std::memcpy(&value, at, sizeof value);
        return value;
    }
    float value;
    std::memcpy(&value, at, sizeof value);
    return static_cast<double>(value);
}

}  // namespace

std::optional<FloatBuffer> FloatBuffer::of(PyObject* object, int ndim) {
    if (!PyObject_CheckBuffer(object)) return std::nullopt;
    Py_buffer view;
    // PyBUF_RECORDS_RO asks for format, shape and strides together, read-only.
    if (PyObject_GetBuffer(object, &view, PyBUF_RECORDS_RO) != 0) {
        // An exporter that cannot describe itself this way is read entry by entry.
        PyErr_Clear();
        return std::nullopt;
    }
    const char code = native_float_code(view.format);
    // The item size must match the code, so a view that claims 'd' with an item size other than 8
    // is refused.
    const Py_ssize_t itemsize = code == 'd' ? 8 : 4;
    if (view.ndim != ndim || code == 0 || view.itemsize != itemsize || view.shape == nullptr ||
        view.strides == nullptr) {
        PyBuffer_Release(&view);
        return std::nullopt;
    }
    // The view now belongs to the new object, and only its destructor releases it.
    return FloatBuffer(view, code == 'd');
}

FloatBuffer::FloatBuffer(FloatBuffer&& other) noexcept
    : view_(other.view_), is_float64_(other.is_float64_), held_(std::exchange(other.held_, false)) {}

FloatBuffer::~FloatBuffer() {
    if (held_) PyBuffer_Release(&view_);
}

std::size_t FloatBuffer::size() const {
    std::size_t n = 1;
    for (int d = 0; d < view_.ndim; ++d) n *= extent(d);
    return n;
}

bool FloatBuffer::is_dense_float64() const { return is_float64_ && PyBuffer_IsContiguous(&view_, 'C'); }

void FloatBuffer::copy_to(double* out) const {
    if (is_dense_float64()) {
        // With zero entries nothing is copied, so the buffer pointer is never handed to memcpy.
        if (size() != 0) std::memcpy(out, view_.buf, size() * sizeof(double));
        return;
    }
    const char* base = static_cast<const char*>(view_.buf);
    // A 1-D buffer is read as a single row with no row stride; for example, shape {3} with stride
    // 4 reads the byte offsets 0, 4 and 8.
    const std::size_t rows = view_.ndim == 1 ? 1 : extent(0);
    const std::size_t columns = extent(view_.ndim - 1);
    // Strides may be zero or negative, so offsets are computed as signed Py_ssize_t and a negative
    // stride walks backwards from buf.
    const Py_ssize_t row_stride = view_.ndim == 1 ? 0 : view_.strides[0];
    const Py_ssize_t column_stride = view_.strides[view_.ndim - 1];
    for (std::size_t r = 0; r < rows; ++r) {
        const char* row = base + static_cast<Py_ssize_t>(r) * row_stride;
        for (std::size_t c = 0; c < columns; ++c)
            *out++ = read_entry(row + static_cast<Py_ssize_t>(c) * column_stride, is_float64_);
    }
}

}  // namespace vesko::binding
