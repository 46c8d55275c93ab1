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

#include "core/fatal_error.hpp"
#include "ensemble/ensemble_sum.hpp"
#include "ensemble/memory_budget.hpp"
#include "ensemble/streamed_ensemble.hpp"
#include "ensemble/worker_pool.hpp"
#include "module/entry.hpp"
#include "module/float_buffer.hpp"
#include "module/host_error.hpp"
#include "module/host_object.hpp"
#include "module/results.hpp"
#include "replicas/observables.hpp"
#include "tools/interpreter_released.hpp"
#include "tools/tools_table.hpp"

namespace vesko::tools {
namespace {

using module::Arguments;
using module::checked;
using module::describe;
using module::FunctionDescription;
using module::HostError;
using module::Parameter;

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
void check_sample_budget(std::uint64_t count, bool flags, bool with_indices) {
    const unsigned per_replica = sizeof(double) + (flags ? sizeof(bool) : 0) + (with_indices ? 8 : 0);
    const unsigned __int128 needed = static_cast<unsigned __int128>(count) * per_replica;
    const std::uint64_t cap = budget_from_env(DEFAULT_MAX_BYTES, "sample").cap_bytes;
    if (needed <= cap) return;
    throw HostError(PyExc_MemoryError,
                    "a sample of " + decimal(count) + " replicas needs " + decimal(needed) +
                        " bytes, more than VESKO_MAX_BYTES allows (" + decimal(cap) +
                        " bytes): compute it in ranges (first=, replicas=), or sum the replicas without storing "
                        "their values with vesko_tools.replicas.range_sum or ensemble_sum");
}

// (values, escaped) with escaped None for the diffusion observables; the
// arrays are bytearrays of native doubles and bools, filled without the lock
// and handed over as they are (the caller wraps them without a copy).
PyObject* sample_result(const Observable& observable, std::uint64_t seed, ReplicaSelection replicas,
                        std::uint64_t count) {
    const bool flags = has_escape_flags(observable);
    check_sample_budget(count, flags, replicas.indices != nullptr);
    PyObject* values = checked(PyByteArray_FromStringAndSize(nullptr, byte_size(count, sizeof(double))));
    module::OwnedRef values_ref(values);
    PyObject* escaped = flags ? checked(PyByteArray_FromStringAndSize(nullptr, byte_size(count, sizeof(bool))))
                              : (Py_INCREF(Py_None), Py_None);
    module::OwnedRef escaped_ref(escaped);
    double* out = reinterpret_cast<double*>(PyByteArray_AsString(values));
    bool* out_escaped = flags ? reinterpret_cast<bool*>(PyByteArray_AsString(escaped)) : nullptr;
    {
        // Nobody else holds these arrays yet: filling them needs no lock.
        InterpreterReleased released;
        sample_replicas(observable, seed, replicas, count, out, out_escaped);
    }
    return checked(PyTuple_Pack(2, values, escaped));
}

// A buffer of the host read in place while held; released with the lock held.
class HeldBuffer {
public:
    explicit HeldBuffer(PyObject* object) {
        if (PyObject_GetBuffer(object, &view_, PyBUF_SIMPLE) < 0) module::throw_pending();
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
            check_sample_budget(count, false, true);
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
        return module::float_result(total);
    }
};

Observable parse_residence(const Arguments& a) {
    const PocketParams params{a.real(0), a.real(1), a.real(2), a.real(3)};
    return ResidenceObservable{params, a.count(4)};
}

Observable parse_egress(const Arguments& a) {
    const PocketParams params{a.real(0), a.real(1), a.real(2), a.real(3)};
    const double accel = a.real(4);
    const std::uint64_t reorient_steps = a.count(5);
    return EgressObservable{params, accel, reorient_steps, a.count(6)};
}

Observable parse_free(const Arguments& a) { return FreeObservable{a.real(0), a.real(1), a.count(2)}; }

Observable parse_crowded(const Arguments& a) {
    const double d0 = a.real(0);
    const double dt = a.real(1);
    const std::uint64_t steps = a.count(2);
    const double box_l = a.real(3);
    std::vector<Vector3> crowders = a.triples(4);
    const double sigma = a.real(5);
    const double eps = a.real(6);
    return CrowdedObservable{d0, dt, steps, box_l, std::move(crowders), sigma, eps};
}

// The parameter lists and descriptions of one observable's three functions
// <prefix>_values, <prefix>_values_at and <prefix>_sum, and its Entries.
#define VESKO_OBSERVABLE(Kind, prefix, parse, ...)                                                         \
    constexpr Parameter k##Kind##Range[] = {__VA_ARGS__, {"seed"}, {"first"}, {"count"}};                  \
    constexpr Parameter k##Kind##At[] = {__VA_ARGS__, {"seed"}, {"indices"}};                              \
    constexpr FunctionDescription k##Kind##Values = describe(nullptr, prefix "_values", k##Kind##Range);   \
    constexpr FunctionDescription k##Kind##ValuesAt = describe(nullptr, prefix "_values_at", k##Kind##At); \
    constexpr FunctionDescription k##Kind##Sum = describe(nullptr, prefix "_sum", k##Kind##Range);         \
    using Kind = Entries<parse, std::size(k##Kind##At) - 2>

VESKO_OBSERVABLE(Residence, "first_passage", parse_residence, {"barrier"}, {"r_b"}, {"d0"}, {"dt"}, {"max_steps"});
VESKO_OBSERVABLE(Egress, "egress", parse_egress, {"barrier"}, {"r_b"}, {"d0"}, {"dt"}, {"accel"}, {"reorient_steps"},
                 {"max_steps"});
VESKO_OBSERVABLE(Free, "free", parse_free, {"d0"}, {"dt"}, {"steps"});
VESKO_OBSERVABLE(Crowded, "crowded", parse_crowded, {"d0"}, {"dt"}, {"steps"}, {"box_l"}, {"crowders"}, {"sigma"},
                 {"eps"});

#undef VESKO_OBSERVABLE

// tree_sum(data): the midpoint-tree sum of the doubles of `data`, a buffer
// of float64 (read in place when contiguous) or float32; -0.0 when empty.
constexpr Parameter kTreeSumParams[] = {{"data"}};
constexpr FunctionDescription kTreeSum = describe(nullptr, "tree_sum", kTreeSumParams);

PyObject* run_tree_sum(PyObject*, const Arguments& a) {
    std::optional<module::FloatBuffer> buffer = module::FloatBuffer::of(a.bound[0], 1);
    if (!buffer) throw HostError(PyExc_TypeError, "data must be a one-dimensional buffer of float64 values");
    const std::size_t count = buffer->size();
    if (count == 0) return module::float_result(-0.0);
    if (buffer->is_dense_float64()) {
        return module::float_result(ensemble_detail::buffer_tree_sum(buffer->dense_float64(), count));
    }
    std::vector<double> values(count);
    buffer->copy_to(values.data());
    return module::float_result(ensemble_detail::buffer_tree_sum(values.data(), count));
}

// The cap of VESKO_MAX_BYTES as the module reads it (default when unusable).
PyObject* run_max_bytes(PyObject*, PyObject*) noexcept {
    return module::guarded_call(
        [] { return checked(PyLong_FromUnsignedLongLong(budget_from_env(DEFAULT_MAX_BYTES, "sample").cap_bytes)); });
}

// Replicas per chunk of a streamed (crowded) ensemble under VESKO_MAX_BYTES,
// read now; a cap too small for one replica fails as the crowded mean does.
PyObject* run_chunk_length(PyObject*, PyObject*) noexcept {
    return module::guarded_call([] {
        // A cap below one replica throws the crowded mean's fatal error.
        const std::uint64_t length = streamed_chunk_length(budget_from_env(DEFAULT_MAX_BYTES, "host ensemble"));
        return checked(PyLong_FromUnsignedLongLong(length));
    });
}

// (address, threads) of the process-wide worker pool, creating it if needed:
// both modules see the same one.
PyObject* run_pool_identity(PyObject*, PyObject*) noexcept {
    return module::guarded_call([] {
        WorkerPool& pool = WorkerPool::process_pool();
        PyObject* address = checked(PyLong_FromVoidPtr(&pool));
        module::OwnedRef address_ref(address);
        PyObject* threads = checked(PyLong_FromUnsignedLong(pool.size()));
        module::OwnedRef threads_ref(threads);
        return checked(PyTuple_Pack(2, address, threads));
    });
}

using module::method_definition;

}  // namespace

// An observable's three table entries: `params` are the signature's own
// parameters and seed, `values` says what its values are.
// clang-format off
#define VESKO_ENTRIES(Kind, prefix, params, values, noun)                                                    \
    method_definition<k##Kind##Values, Kind::range>(prefix "_values(" params ", first, count)\n--\n\n" values \
                                                    " of a range of " noun " replicas."),                    \
    method_definition<k##Kind##ValuesAt, Kind::at>(prefix "_values_at(" params ", indices)\n--\n\n" values     \
                                                   " of chosen " noun " replicas."),                         \
    method_definition<k##Kind##Sum, Kind::sum>(prefix "_sum(" params ", first, count)\n--\n\n"                 \
                                               "Midpoint-tree sum of a range of " noun " replicas.")
// clang-format on

PyMethodDef kToolsFunctions[] = {
    VESKO_ENTRIES(Residence, "first_passage", "barrier, r_b, d0, dt, max_steps, seed", "Values and escape flags",
                  "residence"),
    VESKO_ENTRIES(Egress, "egress", "barrier, r_b, d0, dt, accel, reorient_steps, max_steps, seed",
                  "Values and escape flags", "egress"),
    VESKO_ENTRIES(Free, "free", "d0, dt, steps, seed", "Squared displacements", "free"),
    VESKO_ENTRIES(Crowded, "crowded", "d0, dt, steps, box_l, crowders, sigma, eps, seed", "Squared displacements",
                  "crowded"),
    method_definition<kTreeSum, run_tree_sum>("tree_sum(data)\n--\n\nMidpoint-tree sum of a buffer of doubles."),
    {"max_bytes", run_max_bytes, METH_NOARGS, "max_bytes()\n--\n\nThe memory cap read from VESKO_MAX_BYTES."},
    {"streamed_chunk_length", run_chunk_length, METH_NOARGS,
     "streamed_chunk_length()\n--\n\nReplicas per chunk of a streamed ensemble."},
    {"pool_identity", run_pool_identity, METH_NOARGS,
     "pool_identity()\n--\n\nAddress and size of the process-wide worker pool."},
    {nullptr, nullptr, 0, nullptr},
};

#undef VESKO_ENTRIES

}  // namespace vesko::tools
