#pragma once
// Arrays of floating-point numbers read through the host's buffer protocol,
// so that a numpy array reaches a computation without one host object per
// entry. Only native-order float64 and float32 buffers are read this way; a
// float32 entry widens to the same double as the host's own conversion of
// that entry gives, so the values never depend on the way in.

#include <cstddef>
#include <optional>
#include <vector>

#include "binding/python.hpp"

namespace vesko::binding {

class FloatBuffer {
public:
    // The buffer of `object` when it exports one of `ndim` (1 or 2) dimensions holding
    // native float64 or float32 entries, with any strides; nothing otherwise,
    // with no host exception left pending.
    static std::optional<FloatBuffer> of(PyObject* object, int ndim);

    FloatBuffer(FloatBuffer&& other) noexcept;
    FloatBuffer& operator=(FloatBuffer&&) = delete;
    FloatBuffer(const FloatBuffer&) = delete;
    ~FloatBuffer();  // releases the buffer; the interpreter lock must be held

    std::size_t extent(int dimension) const { return static_cast<std::size_t>(view_.shape[dimension]); }
    std::size_t size() const;  // the number of entries

    // A row-major array of float64 that can be read in place.
    bool is_dense_float64() const;
    const double* dense_float64() const { return static_cast<const double*>(view_.buf); }

    // Every entry as a double, in row-major order, into out[0 .. size()).
    void copy_to(double* out) const;

private:
    explicit FloatBuffer(const Py_buffer& view, bool is_float64) : view_(view), is_float64_(is_float64) {}

    Py_buffer view_;
    bool is_float64_;
    bool held_ = true;
};

}  // namespace vesko::binding
