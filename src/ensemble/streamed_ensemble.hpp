#pragma once
// Large ensembles run as consecutive chunks of replicas, each chunk summed by
// the worker pool, so that the replicas in flight stay within a memory cap.
//
// The budget is judged once, when the StreamedEnsemble is made: a cap too
// small for one replica throws MemoryBudgetExceeded there, before anything is
// built for the replicas. The chunks are computed as they are run, so the
// plan takes the same few bytes for ten replicas as for 10^15.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "core/fatal_error.hpp"
#include "core/interruption.hpp"
#include "ensemble/ensemble_sum.hpp"
#include "ensemble/memory_budget.hpp"

namespace vesko {

// Bytes charged for each replica of a streamed ensemble that is in flight.
inline constexpr std::uint64_t STREAMED_REPLICA_BYTES = 64;

// A budget too small for even one replica: a fatal error of the call whose
// message is "a streamed ensemble fits the default 256 MiB budget: " followed
// by debug_string().
class VESKO_EXCEPTION_TYPE MemoryBudgetExceeded : public FatalError {
public:
    MemoryBudgetExceeded(std::string what, std::uint64_t requested_bytes, std::uint64_t cap_bytes);
    ~MemoryBudgetExceeded() override;

    // The budget's `what`, the label of the thing it sizes.
    const std::string& label() const noexcept { return label_; }
    std::uint64_t requested_bytes() const noexcept { return requested_bytes_; }
    std::uint64_t cap_bytes() const noexcept { return cap_bytes_; }

    // `MemoryBudgetExceeded { what: "host ensemble", requested_bytes: 64, cap_bytes: 10 }`
    std::string debug_string() const;

private:
    std::string label_;
    std::uint64_t requested_bytes_;
    std::uint64_t cap_bytes_;
};

struct Chunk {
    std::uint64_t start;
    std::uint64_t length;

    friend bool operator==(const Chunk&, const Chunk&) = default;
};

// (0, L), (L, L), (2L, L), ... with the last chunk shortened to what remains;
// empty for a total of 0. A range computed as it is walked: no storage.
class ChunkPlan {
public:
    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = Chunk;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Chunk;

        Iterator() = default;
        Chunk operator*() const { return Chunk{start_, remaining_ < length_ ? remaining_ : length_}; }
        Iterator& operator++() {
            const std::uint64_t step = remaining_ < length_ ? remaining_ : length_;
            start_ += step;
            remaining_ -= step;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const Iterator& other) const { return remaining_ == other.remaining_; }

    private:
        friend class ChunkPlan;
        Iterator(std::uint64_t start, std::uint64_t remaining, std::uint64_t length)
            : start_(start), remaining_(remaining), length_(length) {}
        std::uint64_t start_ = 0;
        std::uint64_t remaining_ = 0;
        std::uint64_t length_ = 1;
    };

    // chunk_length 0 is taken as 1.
    ChunkPlan(std::uint64_t total, std::uint64_t chunk_length)
        : total_(total), length_(chunk_length == 0 ? 1 : chunk_length) {}

    Iterator begin() const { return Iterator(0, total_, length_); }
    Iterator end() const { return Iterator(total_, 0, length_); }
    // ceil(total / chunk length).
    std::uint64_t size() const { return total_ / length_ + (total_ % length_ != 0 ? 1 : 0); }

private:
    std::uint64_t total_;
    std::uint64_t length_;
};

inline ChunkPlan plan_chunks(std::uint64_t total, std::uint64_t chunk_length) { return ChunkPlan(total, chunk_length); }

// Replicas per chunk under the budget; throws MemoryBudgetExceeded when the
// cap cannot hold one replica, whatever the number of replicas.
std::uint64_t streamed_chunk_length(const MemoryBudget& budget);

// An ensemble streamed under a budget judged once, at construction.
class StreamedEnsemble {
public:
    explicit StreamedEnsemble(const MemoryBudget& budget) : chunk_length_(streamed_chunk_length(budget)) {}

    std::uint64_t chunk_length() const { return chunk_length_; }

    // Sum of kernel(i) for i in [0, replicas): the chunks run one after
    // another and their sums are added in chunk order to a total that starts
    // at +0.0. A stop is heard between chunks too (a chunk may be one replica).
    template <class Kernel>
    double sum(std::uint64_t replicas, const Kernel& kernel) const {
        double total = 0.0;
        ReplicaCheckpoint checkpoint;
        for (const Chunk chunk : plan_chunks(replicas, chunk_length_)) {
            checkpoint();
            total += ensemble_sum(chunk.start, chunk.start + chunk.length, kernel);
        }
        return total;
    }

private:
    std::uint64_t chunk_length_;
};

template <class Kernel>
double streamed_ensemble_sum(const MemoryBudget& budget, std::uint64_t replicas, const Kernel& kernel) {
    return StreamedEnsemble(budget).sum(replicas, kernel);
}

}  // namespace vesko
