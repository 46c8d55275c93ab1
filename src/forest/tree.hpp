#pragma once
// One CART regression tree: its nodes in pre-order, and its growth from rows,
// targets and a sample list with the tree's own random stream.

#include <cstdint>
#include <span>
#include <vector>

#include "forest/rows.hpp"
#include "rng/random_stream.hpp"

namespace vesko {

// A node laid out for walking without branches. A split's left child is
// always the next node and its right child lies right_offset nodes further
// on. A leaf has offset 0 and a NaN threshold, so a step from a leaf goes
// "right" (x <= NaN is false) onto itself and a walk may take extra steps.
struct Node {
    double threshold;            // split: entries <= threshold go left; leaf: NaN
    double value;                // leaf: the mean target of its samples; split: 0
    std::uint64_t feature;       // split: the row entry tested; leaf: 0
    std::uint64_t right_offset;  // split: right child index - own index; leaf: 0
};

// A test of the complete-tree copy that prediction walks.
struct WalkNode {
    double threshold;
    std::uint64_t feature;
};

struct Tree {
    std::vector<Node> nodes;         // pre-order; the root is node 0
    std::uint64_t depth = 0;         // the deepest leaf's depth (root depth 0)
    std::uint64_t feature_span = 0;  // 1 + the largest split feature; 0 for a single leaf

    // For a tree of depth at most WALK_DEPTH_LIMIT that fills most of its
    // complete tree (walk_copy_pays), the same tree in level order padded to
    // a complete tree of its depth: test i has children 2i + 1 and 2i + 2, and
    // a walk takes exactly `depth` steps without branching. A leaf above the
    // last level becomes tests of entry 0 against NaN (always right) over
    // copies of its value. Empty for other trees, which walk their nodes.
    static constexpr std::uint64_t WALK_DEPTH_LIMIT = 10;
    // The copy takes 24 bytes per leaf of the complete tree; it is made only
    // when that is at most what the nodes take (32 bytes each), so that a
    // sparse tree (a chain, say) never costs many times its nodes.
    static constexpr bool walk_copy_pays(std::uint64_t depth, std::uint64_t n_nodes) {
        return depth <= WALK_DEPTH_LIMIT && 3 * (std::uint64_t{1} << depth) <= 4 * n_nodes;
    }
    std::vector<WalkNode> walk;       // 2^depth - 1 tests
    std::vector<double> walk_leaves;  // 2^depth values

    bool is_leaf(std::uint64_t p) const { return nodes[p].right_offset == 0; }
    double leaf_value(std::uint64_t p) const { return nodes[p].value; }
    std::uint64_t feature(std::uint64_t p) const { return nodes[p].feature; }
    double threshold(std::uint64_t p) const { return nodes[p].threshold; }
    std::uint64_t left(std::uint64_t p) const { return p + 1; }
    std::uint64_t right(std::uint64_t p) const { return p + nodes[p].right_offset; }
};

struct TreeParams {
    std::uint64_t max_depth;           // a node at depth d splits only if d < max_depth
    std::uint64_t min_split;           // ... and only if it holds at least min_split samples
    std::uint64_t features_per_split;  // features examined per node (0 counts as 1)
};

// Builds the complete-tree copy of a tree whose nodes and depth are set (and
// clears it for a tree deeper than WALK_DEPTH_LIMIT).
void lay_out_for_walks(Tree& tree);

// Grows one tree. Fails (FatalError) with the index message for a sample
// beyond y or x, or a feature beyond a row, and with the unwrap message for a
// NaN among two or more values of an examined feature.
Tree grow_tree(const Rows& x, const std::vector<double>& y, std::span<const std::uint64_t> samples,
               const TreeParams& params, RandomStream& stream);

}  // namespace vesko
