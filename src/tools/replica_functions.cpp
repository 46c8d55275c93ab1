// The per-replica computations: the values of a range or of chosen replicas,
// the sum of a range in the runner's grouping, and the midpoint-tree sum of
// given values. Each observable has three entry points that share its
// parameters; they all compute with the interpreter lock released.

#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "binding/entry.hpp"
#include "binding/float_buffer.hpp"
#include "binding/host_error.hpp"
#include "binding/host_object.hpp"
#include "binding/results.hpp"
#include "core/fatal_error.hpp"
#include "ensemble/ensemble_sum.hpp"
#include "ensemble/memory_budget.hpp"
#include "ensemble/streamed_ensemble.hpp"
#include "ensemble/worker_pool.hpp"
#include "replicas/observables.hpp"
#include "tools/interpreter_released.hpp"
#include "tools/tools_table.hpp"

namespace vesko::tools {
namespace {

using binding::Arguments;
using binding::checked;
using binding::describe;
using binding::FunctionDescription;
using binding::HostError;
using binding::Parameter;

// Bytes a host object can hold: refuse sizes it cannot express.
Py_ssize_t byte_size(std::uint64_t count, std::uint64_t item_bytes) {
    if (count > static_cast<std::uint64_t>(std::numeric_limits<Py_ssize_t>::max()) / item_bytes) {
        throw std::bad_alloc();
    }
    return static_cast<Py_ssize_t>(count * item_bytes);
}

// Decimal digits of a byte count that may exceed 64 bits.
std::string decimal(unsigned __int128 value) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    return digits;
}

// A sample's arrays (and the indices it keeps) must fit VESKO_MAX_BYTES, read
// now, before anything is allocated: the cap holds whoever calls.
void check_sample_budget(std::uint64_t count, bool flags, bool counted, bool with_indices) {
    const unsigned per_replica = sizeof(double) + (flags ? sizeof(bool) : 0) + (counted ? 8 : 0) +
                                 (with_indices ? 8 : 0);
    const unsigned __int128 needed = static_cast<unsigned __int128>(count) * per_replica;
    const std::uint64_t cap = budget_from_env(DEFAULT_MAX_BYTES, "sample").cap_bytes;
    if (needed <= cap) return;
    throw HostError(PyExc_MemoryError,
                    "a sample of " + decimal(count) + " replicas needs " + decimal(needed) +
                        " bytes, more than VESKO_MAX_BYTES allows (" + decimal(cap) +
                        " bytes): compute it in ranges (first=, replicas=), or sum the replicas without storing "
                        "their values with vesko_tools.replicas.range_sum or ensemble_sum");
}

// A bytearray of `count` items of `item_bytes` each, or None when not wanted.
PyObject* column(bool wanted, std::uint64_t count, std::uint64_t item_bytes) {
    if (!wanted) return (Py_INCREF(Py_None), Py_None);
    return checked(PyByteArray_FromStringAndSize(nullptr, byte_size(count, item_bytes)));
}

template <class T>
T* column_data(PyObject* column) {
    return column == Py_None ? nullptr : reinterpret_cast<T*>(PyByteArray_AsString(column));
}

// (values, escaped, counts): escaped None but for the time observables,
// counts None but for observables with an integer per replica; bytearrays of
// native doubles, bools and unsigned 64-bit integers, filled without the
// lock and handed over as they are (the caller wraps them without a copy).
PyObject* sample_result(const Observable& observable, std::uint64_t seed, ReplicaSelection replicas,
                        std::uint64_t count) {
    const bool flags = has_escape_flags(observable);
    const bool counted = has_counts(observable);
    check_sample_budget(count, flags, counted, replicas.indices != nullptr);
    PyObject* values = column(true, count, sizeof(double));
    binding::OwnedRef values_ref(values);
    PyObject* escaped = column(flags, count, sizeof(bool));
    binding::OwnedRef escaped_ref(escaped);
    PyObject* counts = column(counted, count, sizeof(std::uint64_t));
    binding::OwnedRef counts_ref(counts);
    {
        // Nobody else holds these arrays yet: filling them needs no lock.
        InterpreterReleased released;
        sample_replicas(observable, seed, replicas, count, column_data<double>(values), column_data<bool>(escaped),
                        column_data<std::uint64_t>(counts));
    }
    return checked(PyTuple_Pack(3, values, escaped, counts));
}

// A buffer of the host read in place while held; released with the lock held.
class HeldBuffer {
public:
    explicit HeldBuffer(PyObject* object) {
        if (PyObject_GetBuffer(object, &view_, PyBUF_SIMPLE) < 0) binding::throw_pending();
    }
    ~HeldBuffer() { PyBuffer_Release(&view_); }
    HeldBuffer(const HeldBuffer&) = delete;
    HeldBuffer& operator=(const HeldBuffer&) = delete;

    const char* data() const { return static_cast<const char*>(view_.buf); }
    std::size_t length() const { return static_cast<std::size_t>(view_.len); }

private:
    Py_buffer view_;
};

// The last replica of a range is at most 2**64 - 1: its end may be 2**64.
void range_end_checked(std::uint64_t first, std::uint64_t count) {
    if (count != 0 && count - 1 > std::numeric_limits<std::uint64_t>::max() - first) {
        throw HostError(PyExc_OverflowError, "first + count exceeds the largest replica index (2**64)");
    }
}

// The three entry points of one observable whose own parameters are the
// first N arguments: then seed, first, count (or seed, indices).
template <Observable (*Parse)(const Arguments&), std::size_t N>
struct Entries {
    // What range and sum take, converted in argument order: the observable,
    // the seed and a range of replicas whose end stays within 2**64.
    struct RangeCall {
        Observable observable;
        std::uint64_t seed;
        std::uint64_t first;
        std::uint64_t count;
    };

    static RangeCall range_call(const Arguments& a) {
        RangeCall call{Parse(a), a.count(N), a.count(N + 1), a.count(N + 2)};
        range_end_checked(call.first, call.count);
        return call;
    }

    static PyObject* range(PyObject*, const Arguments& a) {
        const RangeCall call = range_call(a);
        return sample_result(call.observable, call.seed, ReplicaSelection{call.first, nullptr}, call.count);
    }

    static PyObject* at(PyObject*, const Arguments& a) {
        const Observable observable = Parse(a);
        const std::uint64_t seed = a.count(N);
        // Any contiguous buffer of native unsigned 64-bit integers, read in
        // place; the caller keeps it alive and unchanged for the call.
        const HeldBuffer indices(a.bound[N + 1]);
        if (indices.length() % sizeof(std::uint64_t) != 0) {
            throw HostError(PyExc_ValueError, "indices must be bytes of native unsigned 64-bit integers");
        }
        const std::uint64_t count = indices.length() / sizeof(std::uint64_t);
        // The workers read whole words: an unaligned buffer (rare) is copied.
        std::vector<std::uint64_t> aligned;
        const std::uint64_t* chosen = reinterpret_cast<const std::uint64_t*>(indices.data());
        if (reinterpret_cast<std::uintptr_t>(chosen) % alignof(std::uint64_t) != 0) {
            check_sample_budget(count, false, false, true);
            aligned.resize(count);
            std::memcpy(aligned.data(), indices.data(), indices.length());
            chosen = aligned.data();
        }
        return sample_result(observable, seed, ReplicaSelection{0, chosen}, count);
    }

    static PyObject* sum(PyObject*, const Arguments& a) {
        const RangeCall call = range_call(a);
        double total;
        {
            InterpreterReleased released;
            total = replica_range_sum(call.observable, call.seed, call.first, call.count);
        }
        return binding::float_result(total);
    }
};

// The parameter lists and descriptions of one observable's three functions
// <prefix>_values, <prefix>_values_at and <prefix>_sum, and its Entries.
#define VESKO_OBSERVABLE(Kind, prefix, parse, ...)                                                          \
    struct Kind##Descriptions {                                                                             \
        static constexpr Parameter RANGE_PARAMS[] = {__VA_ARGS__, {"seed"}, {"first"}, {"count"}};          \
        static constexpr Parameter AT_PARAMS[] = {__VA_ARGS__, {"seed"}, {"indices"}};                      \
        static constexpr FunctionDescription VALUES = describe(nullptr, prefix "_values", RANGE_PARAMS);    \
        static constexpr FunctionDescription VALUES_AT = describe(nullptr, prefix "_values_at", AT_PARAMS); \
        static constexpr FunctionDescription SUM = describe(nullptr, prefix "_sum", RANGE_PARAMS);          \
    };                                                                                                      \
    using Kind = Entries<parse, std::size(Kind##Descriptions::AT_PARAMS) - 2>

// Each observable's parser and parameters, from the catalogue.
#include "tools/generated/observable_functions.inc"

#undef VESKO_OBSERVABLE

// tree_sum(data): the midpoint-tree sum of the doubles of `data`, a buffer
// of float64 (read in place when contiguous) or float32; -0.0 when empty.
constexpr Parameter TREE_SUM_PARAMS[] = {{"data"}};
constexpr FunctionDescription TREE_SUM = describe(nullptr, "tree_sum", TREE_SUM_PARAMS);

PyObject* run_tree_sum(PyObject*, const Arguments& a) {
    std::optional<binding::FloatBuffer> buffer = binding::FloatBuffer::of(a.bound[0], 1);
    if (!buffer) throw HostError(PyExc_TypeError, "data must be a one-dimensional buffer of float64 values");
    const std::size_t count = buffer->size();
    if (count == 0) return binding::float_result(-0.0);
    if (buffer->is_dense_float64()) {
        return binding::float_result(ensemble_detail::buffer_tree_sum(buffer->dense_float64(), count));
    }
    std::vector<double> values(count);
    buffer->copy_to(values.data());
    return binding::float_result(ensemble_detail::buffer_tree_sum(values.data(), count));
}

// The cap of VESKO_MAX_BYTES as the module reads it (default when unusable).
PyObject* run_max_bytes(PyObject*, PyObject*) noexcept {
    return binding::guarded_call(
        [] { return checked(PyLong_FromUnsignedLongLong(budget_from_env(DEFAULT_MAX_BYTES, "sample").cap_bytes)); });
}

// Replicas per chunk of a streamed (crowded) ensemble under VESKO_MAX_BYTES,
// read now; a cap too small for one replica fails as the crowded mean does.
PyObject* run_chunk_length(PyObject*, PyObject*) noexcept {
    return binding::guarded_call([] {
        // A cap below one replica throws the crowded mean's fatal error.
        const std::uint64_t length = streamed_chunk_length(budget_from_env(DEFAULT_MAX_BYTES, "host ensemble"));
        return checked(PyLong_FromUnsignedLongLong(length));
    });
}

// (address, threads) of the process-wide worker pool, creating it if needed:
// both modules see the same one.
PyObject* run_pool_identity(PyObject*, PyObject*) noexcept {
    return binding::guarded_call([] {
        WorkerPool& pool = WorkerPool::process_pool();
        PyObject* address = checked(PyLong_FromVoidPtr(&pool));
        binding::OwnedRef address_ref(address);
        PyObject* threads = checked(PyLong_FromUnsignedLong(pool.size()));
        binding::OwnedRef threads_ref(threads);
        return checked(PyTuple_Pack(2, address, threads));
    });
}

using binding::method_definition;

}  // namespace

// An observable's three table entries: `params` are the signature's own
// parameters and seed, `values` says what its values are.
// clang-format off
#define VESKO_ENTRIES(Kind, prefix, params, values, noun)                                                    \
    method_definition<Kind##Descriptions::VALUES, Kind::range>(prefix "_values(" params ", first, count)\n--\n\n" values \
                                                    " of a range of " noun " replicas."),                    \
    method_definition<Kind##Descriptions::VALUES_AT, Kind::at>(prefix "_values_at(" params ", indices)\n--\n\n" values     \
                                                   " of chosen " noun " replicas."),                         \
    method_definition<Kind##Descriptions::SUM, Kind::sum>(prefix "_sum(" params ", first, count)\n--\n\n"                 \
                                               "Midpoint-tree sum of a range of " noun " replicas.")
// clang-format on

PyMethodDef TOOLS_FUNCTIONS[] = {
// Each observable's three entries, from the catalogue.
#include "tools/generated/observable_entries.inc"
    method_definition<TREE_SUM, run_tree_sum>("tree_sum(data)\n--\n\nMidpoint-tree sum of a buffer of doubles."),
    {"max_bytes", run_max_bytes, METH_NOARGS, "max_bytes()\n--\n\nThe memory cap read from VESKO_MAX_BYTES."},
    {"streamed_chunk_length", run_chunk_length, METH_NOARGS,
     "streamed_chunk_length()\n--\n\nReplicas per chunk of a streamed ensemble."},
    {"pool_identity", run_pool_identity, METH_NOARGS,
     "pool_identity()\n--\n\nAddress and size of the process-wide worker pool."},
    {nullptr, nullptr, 0, nullptr},
};

#undef VESKO_ENTRIES

}  // namespace vesko::tools
