// Saved forests: forest_to_bytes writes the model of a vesko.Forest in its
// saved form, forest_from_bytes reads one back into a new vesko.Forest. The
// class is the one vesko installs, looked up on every call and checked, so
// that an instance is only ever read or made with the layout of
// module/forest_object.hpp. Both compute without the interpreter lock.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "binding/entry.hpp"
#include "binding/forest_object.hpp"
#include "binding/host_error.hpp"
#include "binding/host_object.hpp"
#include "core/decimal.hpp"
#include "core/fatal_error.hpp"
#include "core/messages.hpp"
#include "ensemble/memory_budget.hpp"
#include "forest/bootstrap_replay.hpp"
#include "forest/forest_format.hpp"
#include "forest/forest_insights.hpp"
#include "tools/interpreter_released.hpp"
#include "tools/tools_table.hpp"

namespace vesko::tools {
namespace {

using binding::Arguments;
using binding::checked;
using binding::describe;
using binding::FunctionDescription;
using binding::HostError;
using binding::OwnedRef;
using binding::Parameter;

constexpr char NOT_THE_FOREST_CLASS[] = "vesko.Forest is not the class that vesko_tools was built with";

// A new reference to vesko.Forest: the one class of the binding library, which
// the module vesko exports. An attribute that no longer names it is refused
// rather than trusted.
PyObject* forest_class() {
    PyObject* cls = binding::forest_class();
    OwnedRef vesko(checked(PyImport_ImportModule("vesko")));
    OwnedRef exported(checked(PyObject_GetAttrString(vesko.get(), "Forest")));
    if (exported.get() != cls) throw HostError(PyExc_TypeError, NOT_THE_FOREST_CLASS);
    Py_INCREF(cls);
    return cls;
}

// Parameter i as a vesko.Forest (of the class `cls`).
binding::ForestObject* forest_argument(const Arguments& a, std::size_t i, PyObject* cls) {
    return binding::convert_parameter(a.bound, i, [&](PyObject* object) {
        if (reinterpret_cast<PyObject*>(Py_TYPE(object)) != cls) throw binding::not_an_instance(object, "vesko.Forest");
        return reinterpret_cast<binding::ForestObject*>(object);
    });
}

// forest_to_bytes(forest): the saved form of a vesko.Forest, as bytes.
constexpr Parameter TO_BYTES_PARAMS[] = {{"forest"}};
constexpr FunctionDescription TO_BYTES = describe(nullptr, "forest_to_bytes", TO_BYTES_PARAMS);

PyObject* run_to_bytes(PyObject*, const Arguments& a) {
    OwnedRef cls(forest_class());
    binding::ForestObject* forest = forest_argument(a, 0, cls.get());
    binding::SharedBorrow borrow(forest);
    const std::size_t size = saved_forest_size(forest->model);
    if (size > static_cast<std::size_t>(std::numeric_limits<Py_ssize_t>::max())) throw std::bad_alloc();
    PyObject* bytes = checked(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
    OwnedRef bytes_ref(bytes);
    auto* out = reinterpret_cast<std::byte*>(PyBytes_AsString(bytes));
    {
        // The caller holds the forest, whose model never changes, and nobody
        // else holds the new bytes yet.
        InterpreterReleased released;
        save_forest(forest->model, std::span<std::byte>(out, size));
    }
    Py_INCREF(bytes);
    return bytes;
}

// The bytes of a bytes-like argument, held for the call. Any buffer is read:
// one whose bytes are not contiguous (a strided memoryview, say) is held
// with its strides and read through a copy.
class HeldBuffer {
public:
    explicit HeldBuffer(PyObject* object) {
        if (PyObject_GetBuffer(object, &view_, PyBUF_SIMPLE) == 0) return;
        if (!PyErr_ExceptionMatches(PyExc_BufferError)) binding::throw_pending();
        // The exporter has bytes, but not in one piece.
        PyErr_Clear();
        if (PyObject_GetBuffer(object, &view_, PyBUF_FULL_RO) < 0) binding::throw_pending();
    }
    HeldBuffer(const HeldBuffer&) = delete;
    HeldBuffer& operator=(const HeldBuffer&) = delete;
    ~HeldBuffer() { PyBuffer_Release(&view_); }

    bool contiguous() const { return PyBuffer_IsContiguous(&view_, 'C') != 0; }

    // The bytes in place; for a contiguous buffer only.
    std::span<const std::byte> bytes() const {
        return {static_cast<const std::byte*>(view_.buf), static_cast<std::size_t>(view_.len)};
    }

    // A private copy of the bytes, in order.
    std::vector<std::byte> copy() const {
        if (contiguous()) return {bytes().begin(), bytes().end()};
        std::vector<std::byte> out(static_cast<std::size_t>(view_.len));
        if (PyBuffer_ToContiguous(out.data(), const_cast<Py_buffer*>(&view_), view_.len, 'C') < 0) {
            binding::throw_pending();
        }
        return out;
    }

private:
    Py_buffer view_;
};

// forest_from_bytes(data): a new vesko.Forest from its saved form.
constexpr Parameter FROM_BYTES_PARAMS[] = {{"data"}};
constexpr FunctionDescription FROM_BYTES = describe(nullptr, "forest_from_bytes", FROM_BYTES_PARAMS);

PyObject* run_from_bytes(PyObject*, const Arguments& a) {
    OwnedRef cls(forest_class());
    PyObject* data = a.bound[0];
    const HeldBuffer held = binding::convert_parameter(a.bound, 0, [](PyObject* object) { return HeldBuffer(object); });
    // bytes cannot change while the lock is released; any other buffer might,
    // so it is read from a private copy.
    std::span<const std::byte> saved;
    std::vector<std::byte> copy;
    if (PyBytes_Check(data)) {
        saved = held.bytes();
    } else {
        copy = held.copy();
        saved = copy;
    }
    ForestModel model;
    try {
        InterpreterReleased released;
        model = load_forest(saved);
    } catch (const ForestFormatError& refused) {
        throw HostError(PyExc_ValueError, refused.what());
    }
    return binding::new_forest_object(reinterpret_cast<PyTypeObject*>(cls.get()), std::move(model));
}

// A C-contiguous float64 matrix of n_rows rows of `width` entries (the
// Python layer makes one), held for the call and read in place.
class HeldMatrix {
public:
    HeldMatrix(const Arguments& a, std::size_t data, std::size_t rows, std::size_t width)
        : buffer_(binding::convert_parameter(a.bound, data, [](PyObject* object) { return HeldBuffer(object); })),
          n_rows_(a.count(rows)),
          width_(a.count(width)) {
        const std::span<const std::byte> bytes = buffer_.bytes();
        const unsigned __int128 expected = static_cast<unsigned __int128>(n_rows_) * width_ * sizeof(double);
        if (!buffer_.contiguous() || expected != bytes.size() ||
            reinterpret_cast<std::uintptr_t>(bytes.data()) % alignof(double) != 0) {
            throw HostError(PyExc_ValueError, "expected an aligned C-contiguous float64 matrix of " +
                                                  std::to_string(n_rows_) + " x " + std::to_string(width_) +
                                                  " entries, got " + std::to_string(bytes.size()) + " bytes");
        }
    }
    RowTable table() const { return {reinterpret_cast<const double*>(buffer_.bytes().data()), n_rows_, width_}; }
    std::span<const double> entries() const {
        return {reinterpret_cast<const double*>(buffer_.bytes().data()), n_rows_ * width_};
    }
    std::size_t n_rows() const { return n_rows_; }
    std::size_t width() const { return width_; }

private:
    HeldBuffer buffer_;
    std::size_t n_rows_;
    std::size_t width_;
};

// Rows as wide as the forest's training rows, or a ValueError naming both widths.
void check_width(const ForestModel& model, std::size_t width) {
    if (width != model.n_features)
        throw HostError(PyExc_ValueError, message::forest_width_differs(width, model.n_features));
}

// A new bytearray of `count` float64 values, written by `fill` without the
// interpreter lock.
template <class Fill>
PyObject* float_bytearray(std::size_t count, Fill fill) {
    if (count > static_cast<std::size_t>(std::numeric_limits<Py_ssize_t>::max()) / sizeof(double))
        throw std::bad_alloc();
    PyObject* out = checked(PyByteArray_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(count * sizeof(double))));
    OwnedRef out_ref(out);
    auto* values = reinterpret_cast<double*>(PyByteArray_AsString(out));
    {
        InterpreterReleased released;
        fill(values);
    }
    Py_INCREF(out);
    return out;
}

// forest_tree_predictions(forest, x, n_rows, width): every tree's value for
// every row, row-major, as float64 bytes, and the number of trees.
constexpr Parameter TREE_PREDICTIONS_PARAMS[] = {{"forest"}, {"x"}, {"n_rows"}, {"width"}};
constexpr FunctionDescription TREE_PREDICTIONS = describe(nullptr, "forest_tree_predictions", TREE_PREDICTIONS_PARAMS);

PyObject* run_tree_predictions(PyObject*, const Arguments& a) {
    OwnedRef cls(forest_class());
    binding::ForestObject* forest = forest_argument(a, 0, cls.get());
    binding::SharedBorrow borrow(forest);
    const HeldMatrix x(a, 1, 2, 3);
    check_width(forest->model, x.width());
    const std::uint64_t n_trees = forest->model.trees.size();
    const unsigned __int128 bytes = static_cast<unsigned __int128>(x.n_rows()) * n_trees * sizeof(double);
    const MemoryBudget budget = budget_from_env(DEFAULT_MAX_BYTES, "tree predictions");
    if (bytes > budget.cap_bytes) {
        throw MemoryRefused(message::tree_predictions_beyond_cap(x.n_rows(), n_trees, decimal(bytes), budget.cap_bytes,
                                                                 MAX_BYTES_VARIABLE));
    }
    OwnedRef values(
        float_bytearray(x.n_rows() * n_trees, [&](double* out) { tree_predictions(forest->model, x.table(), out); }));
    OwnedRef trees(checked(PyLong_FromUnsignedLongLong(n_trees)));
    return checked(PyTuple_Pack(2, values.get(), trees.get()));
}

// The y of a fit: a contiguous float64 vector as long as x.
std::span<const double> targets_of(const HeldBuffer& y, const HeldMatrix& x) {
    const std::span<const std::byte> bytes = y.bytes();
    if (!y.contiguous() || bytes.size() % sizeof(double) != 0 ||
        reinterpret_cast<std::uintptr_t>(bytes.data()) % alignof(double) != 0) {
        throw HostError(PyExc_ValueError, "expected an aligned contiguous float64 vector of targets");
    }
    const std::size_t n = bytes.size() / sizeof(double);
    if (n != x.n_rows()) throw HostError(PyExc_ValueError, message::rows_and_targets_differ(x.n_rows(), n));
    return {reinterpret_cast<const double*>(bytes.data()), n};
}

// forest_impurity_importances(forest, x, n_rows, width, y, seed) and
// forest_oob_predictions(...): from the rows, targets and seed of the fit.
constexpr Parameter REPLAY_PARAMS[] = {{"forest"}, {"x"}, {"n_rows"}, {"width"}, {"y"}, {"seed"}};
constexpr FunctionDescription IMPORTANCES = describe(nullptr, "forest_impurity_importances", REPLAY_PARAMS);
constexpr FunctionDescription OOB = describe(nullptr, "forest_oob_predictions", REPLAY_PARAMS);

template <bool IMPORTANCES>
PyObject* run_replay(PyObject*, const Arguments& a) {
    OwnedRef cls(forest_class());
    binding::ForestObject* forest = forest_argument(a, 0, cls.get());
    binding::SharedBorrow borrow(forest);
    const HeldMatrix x(a, 1, 2, 3);
    check_width(forest->model, x.width());
    const HeldBuffer y = binding::convert_parameter(a.bound, 4, [](PyObject* object) { return HeldBuffer(object); });
    const std::span<const double> targets = targets_of(y, x);
    const std::uint64_t seed = a.count(5);
    const std::size_t count = IMPORTANCES ? forest->model.n_features : x.n_rows();
    try {
        return float_bytearray(count, [&](double* out) {
            const std::vector<double> values = IMPORTANCES
                                                   ? impurity_importances(forest->model, x.table(), targets, seed)
                                                   : oob_predictions(forest->model, x.table(), targets, seed);
            std::copy(values.begin(), values.end(), out);
        });
    } catch (const ReplayMismatch& mismatch) {
        throw HostError(PyExc_ValueError, mismatch.what());
    }
}

// forest_bootstrap_sample(n_rows, tree, seed): the rows that tree `tree` of a
// fit on n_rows rows with `seed` drew, in draw order, as uint64 bytes.
constexpr Parameter SAMPLE_PARAMS[] = {{"n_rows"}, {"tree"}, {"seed"}};
constexpr FunctionDescription SAMPLE = describe(nullptr, "forest_bootstrap_sample", SAMPLE_PARAMS);

PyObject* run_sample(PyObject*, const Arguments& a) {
    const std::uint64_t n_rows = a.count(0);
    const std::uint64_t tree = a.count(1);
    const std::uint64_t seed = a.count(2);
    const MemoryBudget budget = budget_from_env(DEFAULT_MAX_BYTES, "bootstrap sample");
    if (n_rows > budget.cap_bytes / sizeof(std::uint64_t)) throw std::bad_alloc();
    const std::vector<std::uint64_t> sample = regenerated_sample(seed, tree, n_rows);
    return checked(PyByteArray_FromStringAndSize(reinterpret_cast<const char*>(sample.data()),
                                                 static_cast<Py_ssize_t>(sample.size() * sizeof(std::uint64_t))));
}

using binding::method_definition;

}  // namespace

PyMethodDef FOREST_FUNCTIONS[] = {
    method_definition<TO_BYTES, run_to_bytes>(
        "forest_to_bytes(forest)\n--\n\nThe saved form of a vesko.Forest, as bytes."),
    method_definition<FROM_BYTES, run_from_bytes>(
        "forest_from_bytes(data)\n--\n\nA new vesko.Forest read from its saved form."),
    method_definition<SAMPLE, run_sample>(
        "forest_bootstrap_sample(n_rows, tree, seed)\n--\n\nThe rows a tree of a fit drew, as uint64 bytes."),
    method_definition<TREE_PREDICTIONS, run_tree_predictions>(
        "forest_tree_predictions(forest, x, n_rows, width)\n--\n\nEvery tree's value for every row, as float64 "
        "bytes, and the number of trees."),
    method_definition<IMPORTANCES, run_replay<true>>(
        "forest_impurity_importances(forest, x, n_rows, width, y, seed)\n--\n\nThe impurity importance of each "
        "feature, as float64 bytes."),
    method_definition<OOB, run_replay<false>>(
        "forest_oob_predictions(forest, x, n_rows, width, y, seed)\n--\n\nThe out-of-bag prediction of each row, "
        "as float64 bytes."),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace vesko::tools
