// The summation rules of the module, for callers that sum replica values in
// pieces (vesko_tools.replicas and vesko_tools.cluster): the midpoint tree and
// its cuts, the chunk plan of streamed ensembles and the final divisions.
// They are the native rules themselves, so that no copy can drift.

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "binding/entry.hpp"
#include "binding/float_buffer.hpp"
#include "binding/host_error.hpp"
#include "binding/host_object.hpp"
#include "binding/results.hpp"
#include "ensemble/ensemble_sum.hpp"
#include "ensemble/final_division.hpp"
#include "ensemble/memory_budget.hpp"
#include "ensemble/midpoint_tree.hpp"
#include "ensemble/streamed_ensemble.hpp"
#include "tools/tools_table.hpp"

namespace vesko::tools {
namespace {

using binding::Arguments;
using binding::checked;
using binding::describe;
using binding::FunctionDescription;
using binding::HostError;
using binding::Parameter;

// A list of (first, count) pairs.
PyObject* range_list(const std::vector<ReplicaRange>& ranges) {
    // A list of the right length whose slots are filled below; list_ref drops it if building any
    // pair fails.
    PyObject* list = checked(PyList_New(static_cast<Py_ssize_t>(ranges.size())));
    binding::OwnedRef list_ref(list);
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        // "(KK)" builds a two-item tuple of unsigned long long values from each range's first and
        // second.
        PyObject* item = checked(Py_BuildValue("(KK)", static_cast<unsigned long long>(ranges[i].first),
                                               static_cast<unsigned long long>(ranges[i].second)));
        PyList_SetItem(list, static_cast<Py_ssize_t>(i), item);  // steals the item
    }
    // list_ref drops one reference at exit; this extra one is returned to the caller.
    Py_INCREF(list);
    return list;
}

// The floats of a sequence, converted as float() converts them.
std::vector<double> float_list(PyObject* sequence) {
    // Lists and tuples are used as they are and other sequences are converted; the text is the
    // error message used when the argument is not a sequence.
    PyObject* fast = checked(PySequence_Fast(sequence, "partial sums must be a sequence of floats"));
    binding::OwnedRef fast_ref(fast);
    // A negative size means the host raised an error.
    const Py_ssize_t size = PySequence_Size(fast);
    if (size < 0) binding::throw_pending();
    std::vector<double> values(static_cast<std::size_t>(size));
    for (Py_ssize_t i = 0; i < size; ++i) {
        // GetItem returns a new reference, which item_ref drops at the end of each iteration.
        PyObject* item = checked(PySequence_GetItem(fast, i));
        binding::OwnedRef item_ref(item);
        // A true value of -1.0 is valid, so only a pending error marks a failed conversion.
        const double value = PyFloat_AsDouble(item);
        if (value == -1.0 && PyErr_Occurred()) binding::throw_pending();
        values[static_cast<std::size_t>(i)] = value;
    }
    return values;
}

// A contiguous buffer of doubles read in place (a copy for float32 or strides).
struct Doubles {
    // Declared first, so it is initialised before the constructor body reads it; it keeps the
    // buffer alive while data points into it.
    std::optional<binding::FloatBuffer> buffer;
    std::vector<double> copy;
    // Points into buffer or into copy, so it is valid only while this object lives.
    const double* data = nullptr;
    std::size_t size = 0;

    // An empty optional means the object is not an acceptable buffer, and that is reported as a
    // TypeError.
    explicit Doubles(PyObject* object) : buffer(binding::FloatBuffer::of(object, 1)) {
        if (!buffer) throw HostError(PyExc_TypeError, "data must be a one-dimensional buffer of float64 values");
        size = buffer->size();
        // A dense float64 buffer is read in place; any other accepted buffer is copied into `copy`
        // first.
        if (buffer->is_dense_float64()) {
            data = buffer->dense_float64();
        } else {
            copy.resize(size);
            buffer->copy_to(copy.data());
            data = copy.data();
        }
    }
};

constexpr Parameter TREE_RANGES_PARAMS[] = {{"first"}, {"count"}, {"depth"}};
constexpr FunctionDescription TREE_RANGES = describe(nullptr, "tree_ranges", TREE_RANGES_PARAMS);

// Nodes of a depth: 2**depth of them, each a tuple, must be possible to hold.
constexpr std::uint64_t MAX_TREE_DEPTH = 40;

// Any depth above 40 is refused as bad_alloc before a node is built; depth 41 alone would ask for
// 2**41 tuples.
PyObject* run_tree_ranges(PyObject*, const Arguments& a) {
    const std::uint64_t first = a.count(0);
    const std::uint64_t count = a.count(1);
    const std::uint64_t depth = a.count(2);
    if (depth > MAX_TREE_DEPTH) throw std::bad_alloc();
    // The cast is exact because depth is at most 40 here.
    return range_list(tree_nodes(first, count, static_cast<unsigned>(depth)));
}

constexpr Parameter COMBINE_TREE_PARAMS[] = {{"partials"}};
constexpr FunctionDescription COMBINE_TREE = describe(nullptr, "combine_tree", COMBINE_TREE_PARAMS);

PyObject* run_combine_tree(PyObject*, const Arguments& a) {
    const std::vector<double> partials = float_list(a.bound[0]);
    // A power of two has a single bit set: 8 & 7 = 0 passes, while 6 & 5 = 4 is refused. Zero
    // needs its own test, because 0 & (0 - 1) is also 0.
    if (partials.empty() || (partials.size() & (partials.size() - 1)) != 0) {
        throw HostError(PyExc_ValueError, "combine_tree needs a power-of-two number of partial sums, not " +
                                              std::to_string(partials.size()));
    }
    // The partial sums are combined in the order the caller listed them.
    return binding::float_result(combine_nodes(partials.data(), partials.size()));
}

constexpr Parameter TREE_PIECES_PARAMS[] = {{"first"}, {"count"}, {"pieces"}};
constexpr FunctionDescription TREE_PIECES = describe(nullptr, "tree_pieces", TREE_PIECES_PARAMS);

PyObject* run_tree_pieces(PyObject*, const Arguments& a) {
    const std::uint64_t first = a.count(0);
    const std::uint64_t count = a.count(1);
    const std::uint64_t pieces = a.count(2);
    std::vector<ReplicaRange> leaves;
    // tree_pieces appends the leaves of the cut tree, which are returned as (first, count) pairs.
    tree_pieces(first, count, pieces, leaves);
    return range_list(leaves);
}

constexpr Parameter COMBINE_PIECES_PARAMS[] = {{"count"}, {"pieces"}, {"sums"}};
constexpr FunctionDescription COMBINE_PIECES = describe(nullptr, "combine_pieces", COMBINE_PIECES_PARAMS);

PyObject* run_combine_pieces(PyObject*, const Arguments& a) {
    const std::uint64_t count = a.count(0);
    const std::uint64_t pieces = a.count(1);
    const std::vector<double> sums = float_list(a.bound[2]);
    std::vector<ReplicaRange> leaves;
    // The cut is recomputed from first 0 only to learn how many leaves it has; sums must match
    // that number one for one.
    tree_pieces(0, count, pieces, leaves);
    if (leaves.size() != sums.size()) {
        throw HostError(PyExc_ValueError, "combine_pieces needs one sum per piece: " + std::to_string(leaves.size()) +
                                              ", not " + std::to_string(sums.size()));
    }
    // combine_pieces receives a pointer to the first leaf sum, with the sums in leaf order.
    const double* next = sums.data();
    return binding::float_result(combine_pieces(count, pieces, next));
}

// The same budget and chunk length that streamed_chunk_length reports; a cap too small for one
// replica fails as it does there.
std::uint64_t chunk_length_now() { return streamed_chunk_length(budget_from_env(DEFAULT_MAX_BYTES, "host ensemble")); }

constexpr Parameter CHUNK_PLAN_PARAMS[] = {{"replicas"}};
constexpr FunctionDescription CHUNK_PLAN = describe(nullptr, "chunk_plan", CHUNK_PLAN_PARAMS);

PyObject* run_chunk_plan(PyObject*, const Arguments& a) {
    // The length is fetched first, so a cap too small for one replica fails before the argument is
    // converted.
    const std::uint64_t length = chunk_length_now();
    const std::uint64_t replicas = a.count(0);
    std::vector<ReplicaRange> chunks;
    // Each Chunk becomes a (start, length) pair so that range_list can format it.
    for (const Chunk chunk : plan_chunks(replicas, length)) chunks.emplace_back(chunk.start, chunk.length);
    return range_list(chunks);
}

constexpr Parameter STREAMED_SUM_PARAMS[] = {{"data"}};
constexpr FunctionDescription STREAMED_SUM = describe(nullptr, "streamed_sum", STREAMED_SUM_PARAMS);

// The chunks' midpoint sums added in chunk order to +0.0, as a streamed
// ensemble adds them.
PyObject* run_streamed_sum(PyObject*, const Arguments& a) {
    const Doubles values(a.bound[0]);
    const std::uint64_t length = chunk_length_now();
    // Starting at +0.0 means that if no chunk is planned, as for empty data, the result is +0.0,
    // whereas tree_sum returns -0.0 for empty data.
    double total = 0.0;
    for (const Chunk chunk : plan_chunks(values.size, length)) {
        // Each chunk's tree sum starts chunk.start values into the data, and the chunk sums are
        // added one by one in plan order.
        total += ensemble_detail::buffer_tree_sum(values.data + chunk.start, static_cast<std::size_t>(chunk.length));
    }
    return binding::float_result(total);
}

constexpr Parameter FINAL_DIVISION_PARAMS[] = {{"reduction"}, {"total"}, {"replicas"}, {"steps"}, {"dt"}};
constexpr FunctionDescription FINAL_DIVISION = describe(nullptr, "final_division", FINAL_DIVISION_PARAMS);

PyObject* run_final_division(PyObject*, const Arguments& a) {
    Py_ssize_t length = 0;
    // Fails with a pending error when reduction is not a str.
    const char* text = PyUnicode_AsUTF8AndSize(a.bound[0], &length);
    if (text == nullptr) binding::throw_pending();
    // The explicit length keeps the whole UTF-8 text, so a name with an embedded null cannot match
    // one of the three names.
    const std::string_view reduction(text, static_cast<std::size_t>(length));
    // All the numbers are converted before reduction is checked, so a bad steps or dt fails even
    // for "time", which uses only total and replicas.
    const double total = a.real(1);
    const std::uint64_t replicas = a.count(2);
    const std::uint64_t steps = a.count(3);
    const double dt = a.real(4);
    if (reduction == "time") return binding::float_result(mean_time_of_sum(total, replicas));
    if (reduction == "free_deff") return binding::float_result(free_deff_of_sum(total, replicas, steps, dt));
    if (reduction == "crowded_deff") return binding::float_result(crowded_deff_of_sum(total, replicas, steps, dt));
    // An unknown name is reported only after every argument has been converted.
    throw HostError(PyExc_ValueError, "unknown reduction " + std::string(reduction));
}

using binding::method_definition;

}  // namespace

// The seven summation entries, with docstrings in the same signature form, ending in the all-null
// entry.
PyMethodDef SUMMATION_FUNCTIONS[] = {
    method_definition<TREE_RANGES, run_tree_ranges>(
        "tree_ranges(first, count, depth)\n--\n\nThe nodes at a depth of the midpoint tree of a range."),
    method_definition<COMBINE_TREE, run_combine_tree>(
        "combine_tree(partials)\n--\n\nThe partial sums of one depth added pairwise in tree order."),
    method_definition<TREE_PIECES, run_tree_pieces>(
        "tree_pieces(first, count, pieces)\n--\n\nThe leaves of the midpoint tree cut into at most `pieces`."),
    method_definition<COMBINE_PIECES, run_combine_pieces>(
        "combine_pieces(count, pieces, sums)\n--\n\nThe leaves' sums of that cut tree added as the tree adds."),
    method_definition<CHUNK_PLAN, run_chunk_plan>(
        "chunk_plan(replicas)\n--\n\nThe chunks of a streamed ensemble under VESKO_MAX_BYTES."),
    method_definition<STREAMED_SUM, run_streamed_sum>(
        "streamed_sum(data)\n--\n\nThe chunks' midpoint sums added in chunk order to +0.0."),
    method_definition<FINAL_DIVISION, run_final_division>(
        "final_division(reduction, total, replicas, steps, dt)\n--\n\nA mean from the sum of its replica values."),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace vesko::tools
