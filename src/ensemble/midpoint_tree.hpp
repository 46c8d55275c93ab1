#pragma once
// The midpoint tree of a replica range, as plain ranges: the grouping every
// sum of the module uses (a range splits at its midpoint, the left part
// holding floor(n/2), and each split adds its left sum to its right one),
// for callers that sum the pieces elsewhere (other processes, other
// machines) and must combine them to the same bits.

#include <cstdint>
#include <utility>
#include <vector>

namespace vesko {

using ReplicaRange = std::pair<std::uint64_t, std::uint64_t>;  // (first, count)

// The 2^depth nodes at `depth` of the tree of [first, first + count), in tree
// order; nodes below single replicas are empty (they sum to -0.0).
inline std::vector<ReplicaRange> tree_nodes(std::uint64_t first, std::uint64_t count, unsigned depth) {
    std::vector<ReplicaRange> nodes{{first, count}};
    for (unsigned level = 0; level < depth; ++level) {
        std::vector<ReplicaRange> split;
        split.reserve(nodes.size() * 2);
        for (const auto& [start, length] : nodes) {
            const std::uint64_t left = length / 2;
            split.emplace_back(start, left);
            split.emplace_back(start + left, length - left);
        }
        nodes = std::move(split);
    }
    return nodes;
}

// Adds the sums of the nodes of one depth pairwise in tree order;
// `count` a power of two.
inline double combine_nodes(const double* sums, std::uint64_t count) {
    if (count == 1) return sums[0];
    const std::uint64_t half = count / 2;
    const double left_sum = combine_nodes(sums, half);
    return left_sum + combine_nodes(sums + half, half);
}

// The tree of [first, first + count) cut into at most `pieces` leaves: a node
// is a leaf when it has one piece or fewer than two replicas; otherwise its
// left half takes pieces / 2 of them and its right half the rest.
inline void tree_pieces(std::uint64_t first, std::uint64_t count, std::uint64_t pieces,
                        std::vector<ReplicaRange>& leaves) {
    if (pieces <= 1 || count < 2) {
        leaves.emplace_back(first, count);
        return;
    }
    const std::uint64_t left = count / 2;
    tree_pieces(first, left, pieces / 2, leaves);
    tree_pieces(first + left, count - left, pieces - pieces / 2, leaves);
}

// The sum of that cut tree from its leaves' sums in leaf order; `next` walks
// the sums.
inline double combine_pieces(std::uint64_t count, std::uint64_t pieces, const double*& next) {
    if (pieces <= 1 || count < 2) return *next++;
    const std::uint64_t left = count / 2;
    const double left_sum = combine_pieces(left, pieces / 2, next);
    return left_sum + combine_pieces(count - left, pieces - pieces / 2, next);
}

}  // namespace vesko
