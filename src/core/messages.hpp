#pragma once
// The text of every refusal and every fatal error the module raises, in one
// place. These texts are fixed: they are part of what the module promises,
// callers match them character for character, and tests pin each one. Never
// re-word a text here; a new failure gets a new entry. A text with values in
// it is a function that only fills them in.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vesko::message {

// Fatal errors of the computations (PanicException).

// Fixed wording: callers match the error kind's name "BadVariance", which is
// no type of this code.
inline constexpr char BAD_VARIANCE[] = "sigma is finite and non-negative: BadVariance";
inline constexpr char EMPTY_RANGE[] = "cannot sample empty range";
// A length beyond what one array may hold (also std::length_error).
inline constexpr char CAPACITY_OVERFLOW[] = "capacity overflow";
// A NaN among the entries of a feature the split search sorts. Fixed wording:
// it names an `Option` type that this code does not have.
inline constexpr char UNORDERED_VALUE[] = "called `Option::unwrap()` on a `None` value";
inline constexpr char WITHOUT_MESSAGE[] = "vesko: fatal error without a message";

// The warning, once per process, for a VESKO_ISA value that names no
// instruction set; `widest` is the set that serves instead.
inline std::string unknown_isa(const std::string& value, std::string_view widest) {
    return "VESKO_ISA='" + value + "' names no instruction set (portable, avx2, avx512); using " + std::string(widest);
}

inline std::string index_out_of_bounds(std::uint64_t len, std::uint64_t index) {
    return "index out of bounds: the len is " + std::to_string(len) + " but the index is " + std::to_string(index);
}

// The rendering of a refused budget; `quoted_what` is the label in double
// quotes, escaped. Fixed wording, a record-like rendering of the refusal
// (MemoryBudgetExceeded in streamed_ensemble.hpp is its exception type).
inline std::string budget_exceeded(const std::string& quoted_what, std::uint64_t requested_bytes,
                                   std::uint64_t cap_bytes) {
    return "MemoryBudgetExceeded { what: " + quoted_what + ", requested_bytes: " + std::to_string(requested_bytes) +
           ", cap_bytes: " + std::to_string(cap_bytes) + " }";
}
// A crowded ensemble whose budget cannot hold one replica; `refusal` is the
// rendering above.
inline std::string streamed_ensemble_refused(const std::string& refusal) {
    return "a streamed ensemble fits the default 256 MiB budget: " + refusal;
}

// Memory refusals (MemoryError).

// `bytes` is a decimal text (it may exceed 64 bits).
inline std::string lattice_too_large(std::uint64_t points, const std::string& bytes, std::uint64_t bytes_per_point,
                                     std::uint64_t available) {
    return "cubic_lattice: " + std::to_string(points) + " points need " + bytes + " bytes (" +
           std::to_string(bytes_per_point) + " bytes a point), more than the " + std::to_string(available) +
           " bytes of memory available";
}

// The first point of a growing path beyond the cap. `points`, `bytes`,
// `bytes_per_point` and `cap` are decimal texts (they may exceed 64 bits).
inline std::string path_too_long(const std::string& points, const std::string& bytes,
                                 const std::string& bytes_per_point, const std::string& cap,
                                 std::string_view variable) {
    return "escape path needs at least " + points + (points == "1" ? " point (" : " points (") + bytes + " bytes at " +
           bytes_per_point + " bytes a point), beyond the host-memory cap of " + cap + " bytes; set " +
           std::string(variable) + " to a larger number of bytes to record it";
}

// Refusals of arguments (TypeError, ValueError, RuntimeError).

// The prefix of a conversion refusal re-worded for its parameter.
inline std::string for_argument(std::string_view parameter) { return "argument '" + std::string(parameter) + "': "; }
// Fixed wording: a str is refused where a sequence of numbers is expected; it
// names a `Vec` type that this code does not have.
inline constexpr char STR_AS_SEQUENCE[] = "Can't extract `str` to `Vec`";
inline std::string not_an_instance(std::string_view type_name, std::string_view target) {
    // Appended piece by piece: GCC 12 takes `"'" + std::string(...)` for an
    // overlapping copy and warns (-Wrestrict).
    std::string text = "'";
    text.append(type_name).append("' object is not an instance of '").append(target).append("'");
    return text;
}
inline std::string none_not_an_instance(std::string_view target) {
    return "'None' is not an instance of '" + std::string(target) + "'";
}
inline constexpr char UNNAMED_TYPE[] = "<failed to extract type name>";
inline std::string tuple_length(std::int64_t length) {
    return "expected tuple of length 3, but got tuple of length " + std::to_string(length);
}

// Binding refusals, each after the function's display name and a space.
// `counts` is "N" or "from R to P".
inline std::string surplus_positional(const std::string& counts, std::int64_t given) {
    return "takes " + counts + " positional arguments but " + std::to_string(given) +
           (given == 1 ? " was given" : " were given");
}
inline std::string unexpected_keyword(std::string_view name) {
    return "got an unexpected keyword argument '" + std::string(name) + "'";
}
inline std::string duplicate_argument(std::string_view name) {
    return "got multiple values for argument '" + std::string(name) + "'";
}
// `names`: 'a'; 'a' and 'b'; 'a', 'b', and 'c'.
inline std::string missing_positional(std::size_t count, const std::string& names) {
    return "missing " + std::to_string(count) + " required positional argument" + (count == 1 ? "" : "s") + ": " +
           names;
}

inline std::string rows_and_targets_differ(std::size_t rows, std::size_t targets) {
    return "x and y must have the same length, got " + std::to_string(rows) + " rows and " + std::to_string(targets) +
           " targets";
}
inline std::string scores_differ_in_length(std::size_t true_length, std::size_t predicted_length) {
    return "y_true and y_pred must have the same length, got " + std::to_string(true_length) + " and " +
           std::to_string(predicted_length);
}
// Fixed wording: the class is vesko.Forest, but callers match 'builtins.Forest'.
inline constexpr char FOREST_CONSTRUCTOR[] = "cannot create 'builtins.Forest' instances";
// Fixed wording: the build has no `gpu` feature to enable; the text names the
// device path that this wheel was built without.
inline constexpr char NO_GPU[] =
    "this vesko wheel was built without GPU support (the `gpu` feature); use crowded_diffusion_deff for the CPU path";

// Refusals of a saved forest that cannot be read back (ValueError of
// vesko_tools.forests.from_bytes).

inline constexpr char SAVED_FOREST_FOREIGN[] = "not a saved vesko.Forest: the data does not begin with its signature";
inline std::string saved_forest_version(std::uint64_t version, std::uint64_t readable) {
    return "a saved vesko.Forest of format version " + std::to_string(version) +
           ", which this vesko_tools cannot read (it reads version " + std::to_string(readable) + ")";
}
inline std::string saved_forest_too_short(std::size_t bytes, std::size_t smallest) {
    return "a saved vesko.Forest cut short: " + std::to_string(bytes) + " bytes, fewer than the " +
           std::to_string(smallest) + " of the smallest forest";
}
inline std::string saved_forest_truncated(std::size_t bytes, std::uint64_t declared) {
    return "a saved vesko.Forest cut short: " + std::to_string(bytes) + " bytes of the " + std::to_string(declared) +
           " it declares";
}
inline std::string saved_forest_extended(std::size_t bytes, std::uint64_t declared) {
    return "a saved vesko.Forest with bytes after its end: " + std::to_string(bytes) + " bytes, but it declares " +
           std::to_string(declared);
}
inline constexpr char SAVED_FOREST_DAMAGED[] = "a damaged saved vesko.Forest: its checksum does not match its contents";
// `what` says which rule the contents break.
inline std::string saved_forest_malformed(const std::string& what) { return "a malformed saved vesko.Forest: " + what; }

// Forests that cannot fit the memory this process can still get (MemoryError).
// `bytes` is a decimal text (it may exceed 64 bits).
inline std::string saved_forest_too_large(std::uint64_t trees, std::uint64_t nodes, const std::string& bytes,
                                          std::uint64_t available) {
    return "a saved vesko.Forest of " + std::to_string(trees) + " trees and " + std::to_string(nodes) +
           " nodes needs up to " + bytes + " bytes once read, more than the " + std::to_string(available) +
           " bytes of memory available";
}
inline std::string forest_too_many_trees(std::uint64_t trees, const std::string& bytes, std::uint64_t available) {
    return "Forest.fit: " + std::to_string(trees) + " trees need at least " + bytes + " bytes, more than the " +
           std::to_string(available) + " bytes of memory available";
}
inline std::string tree_predictions_beyond_cap(std::uint64_t rows, std::uint64_t trees, const std::string& bytes,
                                               std::uint64_t cap, std::string_view variable) {
    return "tree_predictions: " + std::to_string(rows) + " rows of " + std::to_string(trees) + " trees need " + bytes +
           " bytes, beyond the host-memory cap of " + std::to_string(cap) + " bytes; set " + std::string(variable) +
           " to a larger number of bytes to compute them";
}
// Rows of another width than the forest's training rows (ValueError).
inline std::string forest_width_differs(std::uint64_t width, std::uint64_t fitted) {
    return "x has " + std::to_string(width) + " features, but the forest was fitted on " + std::to_string(fitted) +
           " features";
}
inline std::string forest_outgrew_memory(std::uint64_t trees, std::uint64_t available) {
    return "Forest.fit: a forest of " + std::to_string(trees) + " trees outgrew the " + std::to_string(available) +
           " bytes of memory available";
}

// Failures of the host itself.

inline constexpr char NO_PENDING_ERROR[] = "error return without exception set";
inline constexpr char NO_SEQUENCE_CLASS[] = "could not import collections.abc.Sequence";
inline constexpr char NO_ALL_LIST[] = "could not append __name__ to __all__";
// A function's glue asked for a default its description does not give.
inline std::string no_default(std::string_view parameter) {
    return "no default of this kind for parameter '" + std::string(parameter) + "'";
}

}  // namespace vesko::message
