#pragma once
// The samples of one tree sorted by each feature once, kept sorted within
// every node by stable partitions, so that a node's split search needs no
// sort. Samples are named by their slot: their position in the tree's sample
// list, which is also their rank in every node's list order.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "forest/training_view.hpp"

namespace vesko {

class PresortedColumns {
public:
    // Presorts the features that every row has and whose entries among the
    // samples hold no NaN (the others are searched node by node, where their
    // failures arise in order). Presorts nothing when too few of the features
    // are examined per node for it to pay, or when the samples do not all name
    // rows of x.
    void build(const TrainingView& view, std::span<const std::uint64_t> samples, std::uint64_t features_per_split);

    bool active() const { return !order_.empty(); }
    std::size_t n_slots() const { return n_; }
    bool has(std::uint64_t f) const { return f < column_of_.size() && column_of_[f] != NONE; }
    // Slots of all samples, node by node, each node's range sorted by entry.
    const std::uint32_t* order(std::uint64_t f) const { return order_.data() + column_of_[f] * n_; }
    // The entry of each slot.
    const double* entries(std::uint64_t f) const { return entries_.data() + column_of_[f] * n_; }

    // Splits the node holding the range [begin, end) of every order: the
    // slots that go left first, both sides keeping their order.
    void partition(std::size_t begin, std::size_t end, const std::uint8_t* goes_left_by_slot);

private:
    static constexpr std::uint64_t NONE = ~std::uint64_t{0};

    std::size_t n_ = 0;
    std::vector<std::uint64_t> column_of_;  // feature -> presorted column or NONE
    std::vector<std::uint32_t> order_;
    std::vector<double> entries_;
    std::vector<std::uint32_t> right_;  // scratch for partitions
};

}  // namespace vesko
