#pragma once
// Large ensembles run as consecutive chunks of replicas, each chunk summed by
// the worker pool, so that the replicas in flight stay within a memory cap.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "ensemble/ensemble_sum.hpp"
#include "ensemble/memory_budget.hpp"

namespace vesko {

// Bytes charged for each replica of a streamed ensemble that is in flight.
inline constexpr std::uint64_t STREAMED_REPLICA_BYTES = 64;

// A budget too small for even one replica.
struct MemoryBudgetExceeded {
    std::string what;
    std::uint64_t requested_bytes;
    std::uint64_t cap_bytes;

    // `MemoryBudgetExceeded { what: "host ensemble", requested_bytes: 64, cap_bytes: 10 }`
    std::string debug_string() const;

    friend bool operator==(const MemoryBudgetExceeded&, const MemoryBudgetExceeded&) = default;
};

struct Chunk {
    std::uint64_t start;
    std::uint64_t length;

    friend bool operator==(const Chunk&, const Chunk&) = default;
};

// (0, L), (L, L), (2L, L), ... with the last chunk shortened to what remains;
// empty for a total of 0. chunk_length must be at least 1.
std::vector<Chunk> plan_chunks(std::uint64_t total, std::uint64_t chunk_length);

// Replicas per chunk under the budget, or the refusal when the cap cannot hold
// one replica. Decided before anything else, whatever the number of replicas.
std::variant<std::uint64_t, MemoryBudgetExceeded> streamed_chunk_length(const MemoryBudget& budget);

// Sum of kernel(i) for i in [0, replicas): the chunks run one after another
// and their sums are added in chunk order to a total that starts at +0.0.
template <class Kernel>
std::variant<double, MemoryBudgetExceeded> streamed_ensemble_sum(const MemoryBudget& budget,
                                                                 std::uint64_t replicas,
                                                                 const Kernel& kernel) {
    auto chunk_length = streamed_chunk_length(budget);
    if (auto* refused = std::get_if<MemoryBudgetExceeded>(&chunk_length)) return std::move(*refused);
    double total = 0.0;
    for (const Chunk& chunk : plan_chunks(replicas, std::get<std::uint64_t>(chunk_length))) {
        total += ensemble_sum(chunk.start, chunk.start + chunk.length, kernel);
    }
    return total;
}

}  // namespace vesko
