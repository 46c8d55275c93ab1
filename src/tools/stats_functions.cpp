// The statistics' native part: grouping a censored sample, bootstrap
// resamples of its off-rate or mean, and the exponential KS test's null
// distances. Arrays travel as buffers of native doubles, bytes and unsigned
// 64-bit integers that the Python side owns privately, so they are read in
// place with the interpreter lock released.

#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "binding/entry.hpp"
#include "binding/host_error.hpp"
#include "binding/host_object.hpp"
#include "binding/results.hpp"
#include "ensemble/memory_budget.hpp"
#include "ensemble/worker_pool.hpp"
#include "stats/grouped_times.hpp"
#include "stats/ks_exponential.hpp"
#include "stats/resampling.hpp"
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

// A contiguous buffer argument of items of type T, held for the call.
template <class T>
class HeldArray {
public:
    // Takes a plain contiguous view of any object that offers the buffer protocol. The byte length
    // must be a whole number of T items: a 12-byte buffer is refused as doubles (12 % 8 = 4) but
    // accepted as bytes. `name` is the whole text of the ValueError, not a parameter name.
    explicit HeldArray(PyObject* object, const char* name) {
        // No view is held when this fails, so nothing has to be released before the host's pending
        // error is thrown.
        if (PyObject_GetBuffer(object, &view_, PyBUF_SIMPLE) < 0) binding::throw_pending();
        if (view_.len % static_cast<Py_ssize_t>(sizeof(T)) != 0) {
            // A constructor that throws never runs its destructor, so the view taken above is
            // released here by hand.
            PyBuffer_Release(&view_);
            throw HostError(PyExc_ValueError, name);
        }
    }
    // A copy would release the same view twice.
    HeldArray(const HeldArray&) = delete;
    HeldArray& operator=(const HeldArray&) = delete;
    // Holders are declared before any InterpreterReleased scope in the entry points, so they are
    // destroyed after that scope ends and release their views with the lock held again.
    ~HeldArray() { PyBuffer_Release(&view_); }

    std::span<const T> items() const {
        // The item count is exact because the constructor refused any remainder; the span borrows
        // the host's memory and is valid only while this holder lives.
        return {static_cast<const T*>(view_.buf), static_cast<std::size_t>(view_.len) / sizeof(T)};
    }

private:
    Py_buffer view_;
};

// Copies the items into a new bytearray, so the result stays valid after the vector it came from
// is freed.
template <class T>
PyObject* bytearray_of(std::span<const T> items) {
    // More than Py_ssize_t max / sizeof(T) items would overflow the byte length, so that case is
    // reported as bad_alloc before anything is allocated.
    if (items.size() > static_cast<std::size_t>(std::numeric_limits<Py_ssize_t>::max()) / sizeof(T)) {
        throw std::bad_alloc();
    }
    return checked(PyByteArray_FromStringAndSize(reinterpret_cast<const char*>(items.data()),
                                                 static_cast<Py_ssize_t>(items.size() * sizeof(T))));
}

// Each entry point calls this before releasing the lock and passes the cap on as a plain number.
std::uint64_t max_bytes() { return budget_from_env(DEFAULT_MAX_BYTES, "statistics").cap_bytes; }

// group_times(times, escaped): (times, escaped, counts) of the distinct values.
constexpr Parameter GROUP_PARAMS[] = {{"times"}, {"escaped"}};
constexpr FunctionDescription GROUP = describe(nullptr, "group_times", GROUP_PARAMS);

// Reads both arrays in place, groups them with the lock released, then builds three new bytearrays
// with the lock held.
PyObject* run_group(PyObject*, const Arguments& a) {
    const HeldArray<double> times(a.bound[0], "times must be native doubles");
    const HeldArray<std::uint8_t> escaped(a.bound[1], "escaped must be bytes");
    // escaped is bytes, so its item count is its byte length: 5 doubles need exactly 5 bytes of
    // flags.
    if (times.items().size() != escaped.items().size()) {
        throw HostError(PyExc_ValueError, "escaped must hold one flag per time");
    }
    // Declared outside the lock-free scope so that the grouped result outlives it.
    GroupedTimes groups;
    {
        InterpreterReleased released;
        // group_times sees only spans and touches no host object, which is what allows the lock to
        // be dropped.
        groups = group_times(times.items(), escaped.items());
    }
    // Creating host objects needs the lock, so the copies are made only after the released scope
    // has ended.
    PyObject* time = bytearray_of(std::span<const double>(groups.time));
    // Each OwnedRef drops its reference when the function exits, so a failure while building flags
    // or counts does not leak the arrays already built.
    binding::OwnedRef time_ref(time);
    PyObject* flags = bytearray_of(std::span<const std::uint8_t>(groups.escaped));
    binding::OwnedRef flags_ref(flags);
    PyObject* counts = bytearray_of(std::span<const std::uint64_t>(groups.count));
    binding::OwnedRef counts_ref(counts);
    // PyTuple_Pack takes its own references, and the OwnedRefs then drop the function's, which
    // leaves the tuple as the only owner.
    return checked(PyTuple_Pack(3, time, flags, counts));
}

// The groups of a call's first three arguments.
struct HeldGroups {
    // Members are built in this order, so a bad times buffer is reported first; if a later member
    // throws, the ones already built release their views.
    HeldArray<double> time;
    HeldArray<std::uint8_t> escaped;
    HeldArray<std::uint64_t> count;

    HeldGroups(PyObject* t, PyObject* e, PyObject* c)
        : time(t, "times must be native doubles"),
          escaped(e, "escaped must be bytes"),
          count(c, "counts must be native unsigned 64-bit integers") {
        // Every member has already checked its own item size; here all three must also hold the
        // same number of entries.
        if (escaped.items().size() != time.items().size() || count.items().size() != time.items().size()) {
            throw HostError(PyExc_ValueError, "times, escaped and counts must have one entry per group");
        }
    }

    GroupView view() const {
        // Counts 3, 1 and 2 give a total of 6; the returned view borrows the held spans and must
        // not outlive this object.
        std::uint64_t total = 0;
        for (std::uint64_t c : count.items()) total += c;
        return GroupView{time.items(), escaped.items(), count.items(), total};
    }
};

// An output bytearray of `count` doubles, filled by `fill` without the lock.
template <class Fill>
PyObject* doubles_filled(std::uint64_t count, const Fill& fill) {
    // The same guard as in bytearray_of, applied before the uninitialised bytearray is allocated.
    if (count > static_cast<std::uint64_t>(std::numeric_limits<Py_ssize_t>::max()) / sizeof(double)) {
        throw std::bad_alloc();
    }
    // With a null source, the bytearray's contents start unspecified, so whatever fill leaves
    // unwritten is returned as it is.
    PyObject* out = checked(PyByteArray_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(count * sizeof(double))));
    binding::OwnedRef out_ref(out);
    // No other code can reach out yet, so fill may write through this span without the lock.
    std::span<double> values(reinterpret_cast<double*>(PyByteArray_AsString(out)), count);
    {
        InterpreterReleased released;
        fill(values);
    }
    // out_ref drops one reference at exit; this extra reference is the one handed back to the
    // caller.
    Py_INCREF(out);
    return out;
}

// resample_off_rates(times, escaped, counts, cap, tail_start, seed, first, n):
// the off-rates of resamples first .. first + n - 1.
constexpr Parameter RATES_PARAMS[] = {{"times"},      {"escaped"}, {"counts"}, {"cap"},
                                      {"tail_start"}, {"seed"},    {"first"},  {"n"}};
constexpr FunctionDescription RATES = describe(nullptr, "resample_off_rates", RATES_PARAMS);

// All arguments are converted while the lock is held, because conversion touches host objects.
PyObject* run_rates(PyObject*, const Arguments& a) {
    const HeldGroups held(a.bound[0], a.bound[1], a.bound[2]);
    const double cap = a.real(3);
    const double tail_start = a.real(4);
    const std::uint64_t seed = a.count(5);
    const std::uint64_t first = a.count(6);
    const std::uint64_t n = a.count(7);
    // The view borrows held's spans, and the lambda captures it by reference; both stay valid
    // because doubles_filled runs the lambda before returning.
    const GroupView groups = held.view();
    const std::uint64_t cap_bytes = max_bytes();
    // Resamples first .. first + n - 1 fill one double each; with n = 0 the routine still runs, on
    // an empty span, and an empty bytearray results.
    return doubles_filled(n, [&](std::span<double> out) {
        resample_off_rates(groups, cap, tail_start, seed, first, out, WorkerPool::process_pool(), cap_bytes);
    });
}

// resample_means(times, escaped, counts, seed, first, n): the means of
// resamples first .. first + n - 1.
constexpr Parameter MEANS_PARAMS[] = {{"times"}, {"escaped"}, {"counts"}, {"seed"}, {"first"}, {"n"}};
constexpr FunctionDescription MEANS = describe(nullptr, "resample_means", MEANS_PARAMS);

// The same path as run_rates without cap and tail_start, so seed, first and n move to argument
// positions 3, 4 and 5.
PyObject* run_means(PyObject*, const Arguments& a) {
    const HeldGroups held(a.bound[0], a.bound[1], a.bound[2]);
    const std::uint64_t seed = a.count(3);
    const std::uint64_t first = a.count(4);
    const std::uint64_t n = a.count(5);
    const GroupView groups = held.view();
    const std::uint64_t cap_bytes = max_bytes();
    return doubles_filled(n, [&](std::span<double> out) {
        resample_means(groups, seed, first, out, WorkerPool::process_pool(), cap_bytes);
    });
}

// resample_counts(times, escaped, counts, seed, resample): the counts over the
// groups that resample `resample` draws (native unsigned 64-bit integers), so
// that its statistic can be checked by an independent computation.
constexpr Parameter COUNTS_PARAMS[] = {{"times"}, {"escaped"}, {"counts"}, {"seed"}, {"resample"}};
constexpr FunctionDescription COUNTS = describe(nullptr, "resample_counts", COUNTS_PARAMS);

PyObject* run_counts(PyObject*, const Arguments& a) {
    const HeldGroups held(a.bound[0], a.bound[1], a.bound[2]);
    const std::uint64_t seed = a.count(3);
    const std::uint64_t resample = a.count(4);
    const GroupView groups = held.view();
    // Running totals of the group counts: counts 3, 1, 2 give 3, 4, 6, so the last entry equals
    // the view's total.
    std::vector<std::uint64_t> cumulative(groups.count.size());
    std::uint64_t total = 0;
    // total is advanced first and the new total is then stored.
    for (std::size_t g = 0; g < cumulative.size(); ++g) cumulative[g] = total += groups.count[g];
    // One drawn count per group, zero-initialised before draw_counts fills it.
    std::vector<std::uint64_t> drawn(groups.count.size());
    {
        InterpreterReleased released;
        draw_counts(groups, cumulative, seed, resample, drawn);
    }
    // Copied into a bytearray of native unsigned 64-bit integers, one per group in group order.
    return bytearray_of(std::span<const std::uint64_t>(drawn));
}

// ks_exponential_distance(sorted, mean)
constexpr Parameter KS_DISTANCE_PARAMS[] = {{"sorted"}, {"mean"}};
constexpr FunctionDescription KS_DISTANCE = describe(nullptr, "ks_exponential_distance", KS_DISTANCE_PARAMS);

// sorted is passed on as it is; nothing here checks its order.
PyObject* run_ks_distance(PyObject*, const Arguments& a) {
    const HeldArray<double> sorted(a.bound[0], "sorted must be native doubles");
    const double mean = a.real(1);
    double distance;
    {
        InterpreterReleased released;
        distance = ks_exponential_distance(sorted.items(), mean);
    }
    return binding::float_result(distance);
}

// ks_exponential_exceedances(n, threshold, seed, first, draws)
constexpr Parameter KS_COUNT_PARAMS[] = {{"n"}, {"threshold"}, {"seed"}, {"first"}, {"draws"}};
constexpr FunctionDescription KS_COUNT = describe(nullptr, "ks_exponential_exceedances", KS_COUNT_PARAMS);

PyObject* run_ks_count(PyObject*, const Arguments& a) {
    const std::uint64_t n = a.count(0);
    const double threshold = a.real(1);
    const std::uint64_t seed = a.count(2);
    const std::uint64_t first = a.count(3);
    const std::uint64_t draws = a.count(4);
    // The cap is read with the lock held and handed to the pooled computation as a number.
    const std::uint64_t cap_bytes = max_bytes();
    std::uint64_t found;
    {
        InterpreterReleased released;
        found = ks_exponential_exceedances(n, threshold, seed, first, draws, WorkerPool::process_pool(), cap_bytes);
    }
    // Returned as a host integer built from the full unsigned 64-bit count.
    return checked(PyLong_FromUnsignedLongLong(found));
}

// ks_exponential_null_distance(n, seed, draw)
constexpr Parameter KS_NULL_PARAMS[] = {{"n"}, {"seed"}, {"draw"}};
constexpr FunctionDescription KS_NULL = describe(nullptr, "ks_exponential_null_distance", KS_NULL_PARAMS);

// Computes a single null draw, picked by `draw` under `seed`; unlike the exceedance count, it uses
// no pool and no byte cap.
PyObject* run_ks_null(PyObject*, const Arguments& a) {
    const std::uint64_t n = a.count(0);
    const std::uint64_t seed = a.count(1);
    const std::uint64_t draw = a.count(2);
    double distance;
    {
        InterpreterReleased released;
        distance = ks_exponential_null_distance(n, seed, draw);
    }
    return binding::float_result(distance);
}

using binding::method_definition;

}  // namespace

// Each docstring begins with "signature\n--\n\n", the form CPython reads as a text signature; the
// all-null entry ends the table.
PyMethodDef STATS_FUNCTIONS[] = {
    method_definition<GROUP, run_group>(
        "group_times(times, escaped)\n--\n\nDistinct (time, escaped) values of a sample and their counts."),
    method_definition<RATES, run_rates>("resample_off_rates(times, escaped, counts, cap, tail_start, seed, first, "
                                        "n)\n--\n\nOff-rates of bootstrap resamples of grouped times."),
    method_definition<MEANS, run_means>("resample_means(times, escaped, counts, seed, first, n)\n--\n\nMeans of "
                                        "bootstrap resamples of grouped times."),
    method_definition<COUNTS, run_counts>("resample_counts(times, escaped, counts, seed, resample)\n--\n\nCounts "
                                          "over the groups of one bootstrap resample."),
    method_definition<KS_DISTANCE, run_ks_distance>(
        "ks_exponential_distance(sorted, mean)\n--\n\nKolmogorov-Smirnov distance from an exponential."),
    method_definition<KS_COUNT, run_ks_count>("ks_exponential_exceedances(n, threshold, seed, first, draws)\n--\n\n"
                                              "Null draws whose distance reaches the threshold."),
    method_definition<KS_NULL, run_ks_null>(
        "ks_exponential_null_distance(n, seed, draw)\n--\n\nDistance of one null draw."),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace vesko::tools
