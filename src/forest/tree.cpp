/*
 * Grows one regression tree depth-first from a work list of sample ranges. TreeGrower keeps one
 * array of sample indices that each split partitions stably in place, so every pending node is a
 * contiguous range of it. grow_node records a node as a leaf holding its mean target, asks
 * SplitSearch for the best split over a shuffled prefix of the features, and when one is found
 * rewrites the node as a split and pushes both children. With presorted columns active, a slot
 * list parallel to the samples is partitioned the same way. After growth lay_out_for_walks builds
 * the complete-tree copy.
 */
#include "forest/tree.hpp"

#include <algorithm>
#include <limits>
#include <numeric>

#include "core/fatal_error.hpp"
#include "forest/presorted_columns.hpp"
#include "forest/split_search.hpp"
#include "forest/training_view.hpp"
#include "forest/tree_growth.hpp"
#include "forest/work_checkpoint.hpp"

namespace vesko {
namespace {

constexpr double NOT_A_THRESHOLD = std::numeric_limits<double>::quiet_NaN();
// Marks a split whose right child has not been numbered yet.
constexpr std::uint64_t RIGHT_PENDING = std::numeric_limits<std::uint64_t>::max();
// Nodes reserved up front; a deep tree grows its list as it goes.
constexpr std::uint64_t INITIAL_NODE_RESERVE = 4096;

// A node still to grow: its samples are samples_[begin, end).
struct PendingNode {
    std::size_t begin;
    std::size_t end;
    std::uint64_t depth;
    std::uint64_t parent;  // the split whose right child this is, or RIGHT_PENDING for a left child / the root
};

// With 5 samples and max_depth 2 the sample bound is 9 and the depth bound (2 << 2) - 1 = 7, so 7;
// no samples still give one root leaf.
std::uint64_t max_tree_nodes(std::uint64_t n_samples, std::uint64_t max_depth) {
    // Every split leaves samples on both sides, so a tree has at most
    // 2n - 1 nodes, and at most 2^(max_depth + 1) - 1 by depth.
    const std::uint64_t by_samples = n_samples == 0 ? 1 : 2 * n_samples - 1;
    // Stopping at 62 keeps the shift 2 << max_depth inside 64 bits.
    if (max_depth >= 62) return by_samples;
    return std::min(by_samples, (std::uint64_t{2} << max_depth) - 1);
}

class TreeGrower {
public:
    TreeGrower(const TrainingView& view, const TreeParams& params, RandomStream& stream,
               std::span<const std::uint64_t> samples)
        : view_(view),
          params_(params),
          stream_(stream),
          search_(view),
          samples_(samples.begin(), samples.end()),
          partition_(samples.size()),
          ys_(samples.size()) {
        presorted_.build(view, samples, params.features_per_split);
        if (presorted_.active()) {
            slots_.resize(samples.size());
            // Slots start as 0..n-1, one per position of the initial sample list.
            std::iota(slots_.begin(), slots_.end(), std::uint32_t{0});
            goes_left_.resize(samples.size());
            slot_partition_.resize(samples.size());
        }
    }

    Tree grow() {
        // Reserves at most 4096 nodes however large the bound.
        tree_.nodes.reserve(std::min(max_tree_nodes(samples_.size(), params_.max_depth), INITIAL_NODE_RESERVE));
        // Left children are grown before right ones (pre-order), so the
        // right child waits on the stack while the whole left subtree grows.
        std::vector<PendingNode> pending{{0, samples_.size(), 0, RIGHT_PENDING}};
        while (!pending.empty()) {
            const PendingNode node = pending.back();
            pending.pop_back();
            // A node's work is about one pass over its samples per feature.
            checkpoint_((node.end - node.begin) * (view_.n_features() + 1));
            grow_node(node, pending);
        }
        // Trims only when over a quarter of the capacity is spare: 100 nodes in a capacity of 4096
        // are trimmed, 100 in 120 are not.
        if (tree_.nodes.capacity() > tree_.nodes.size() + tree_.nodes.size() / 4) tree_.nodes.shrink_to_fit();
        lay_out_for_walks(tree_);
        return std::move(tree_);
    }

private:
    void grow_node(const PendingNode& node, std::vector<PendingNode>& pending) {
        const std::span<const std::uint64_t> samples(samples_.data() + node.begin, node.end - node.begin);
        const std::uint64_t n = samples.size();
        const std::vector<double>& y = view_.targets();

        // Sums from -0.0 in list order, as the split search does.
        double sum = -0.0;
        for (std::size_t j = 0; j < n; ++j) {
            const std::uint64_t i = samples[j];
            if (i >= y.size()) fail_index_out_of_bounds(y.size(), i);
            ys_[j] = y[i];
            sum += ys_[j];
        }
        const double value = sum / static_cast<double>(n);

        const std::uint64_t p = tree_.nodes.size();
        // Every node is pushed as a leaf first and overwritten if it splits.
        tree_.nodes.push_back(Node{NOT_A_THRESHOLD, value, 0, 0});
        // A right child patches its parent's offset: if the split at 3 has a left subtree of nodes
        // 4 to 8, this child is 9 and the offset 6.
        if (node.parent != RIGHT_PENDING) tree_.nodes[node.parent].right_offset = p - node.parent;
        tree_.depth = std::max(tree_.depth, node.depth);

        // A node too deep or too small stays the leaf just pushed.
        if (node.depth >= params_.max_depth || n < params_.min_split) return;
        // A node about to split with no rows fails as an index beyond an empty list.
        if (view_.n_rows() == 0) fail_index_out_of_bounds(0, 0);

        const std::uint64_t m = view_.n_features();
        features_.resize(m);
        std::iota(features_.begin(), features_.end(), std::uint64_t{0});
        stream_.shuffle(features_);
        // features_per_split 0 counts as 1 and is capped at m: with m = 10, 0 gives 1 and 20 gives
        // 10.
        const std::uint64_t k = std::min(std::max<std::uint64_t>(params_.features_per_split, 1), m);

        PresortedNode presorted;
        if (presorted_.active()) presorted = {&presorted_, node.begin, node.end, slots_.data() + node.begin};
        const BestSplit best = search_.find(samples, std::span<const double>(ys_.data(), n), value,
                                            std::span<const std::uint64_t>(features_.data(), k), presorted);
        if (!best.found) return;

        // RIGHT_PENDING is nonzero, so the node already reads as a split until its right child
        // sets the offset.
        tree_.nodes[p] = Node{best.threshold, 0.0, best.feature, RIGHT_PENDING};  // offset set with the right child
        tree_.feature_span = std::max(tree_.feature_span, best.feature + 1);

        // The one partition of the node: stable, so both sides keep list order.
        const std::vector<double>& xs = search_.entries(best.feature, samples);
        std::size_t n_left = 0;
        std::size_t n_right = 0;
        for (std::size_t j = 0; j < n; ++j) {
            if (xs[j] <= best.threshold)
                samples_[node.begin + n_left++] = samples[j];
            else
                partition_[n_right++] = samples[j];
        }
        std::copy_n(partition_.begin(), n_right, samples_.begin() + node.begin + n_left);
        if (presorted_.active()) {
            std::uint32_t* slots = slots_.data() + node.begin;
            std::size_t n_slots_left = 0;
            std::size_t n_slots_right = 0;
            // Slots take the same decisions as their samples, and goes_left_ records them by slot
            // for the presorted orders.
            for (std::size_t j = 0; j < n; ++j) {
                const bool left = xs[j] <= best.threshold;
                goes_left_[slots[j]] = left;
                if (left)
                    slots[n_slots_left++] = slots[j];
                else
                    slot_partition_[n_slots_right++] = slots[j];
            }
            std::copy_n(slot_partition_.begin(), n_slots_right, slots + n_slots_left);
            presorted_.partition(node.begin, node.end, goes_left_.data());
        }

        const std::size_t middle = node.begin + n_left;
        // The right child is pushed first so the left pops first and becomes node p + 1, as Node
        // requires.
        pending.push_back({middle, node.end, node.depth + 1, p});
        pending.push_back({node.begin, middle, node.depth + 1, RIGHT_PENDING});
    }

    const TrainingView& view_;
    const TreeParams& params_;
    RandomStream& stream_;
    SplitSearch search_;
    std::vector<std::uint64_t> samples_;
    std::vector<std::uint64_t> partition_;
    std::vector<double> ys_;
    std::vector<std::uint64_t> features_;
    PresortedColumns presorted_;
    std::vector<std::uint32_t> slots_;  // parallel to samples_ when presorted
    std::vector<std::uint32_t> slot_partition_;
    std::vector<std::uint8_t> goes_left_;  // by slot, for the last split
    WorkCheckpoint checkpoint_{FOREST_STEPS_BETWEEN_CHECKS};
    Tree tree_;
};

}  // namespace

namespace {

// i is the level-order index in the complete copy; at depth 2, first_leaf is 3 and leaves 3 to 6
// map to walk_leaves 0 to 3.
void lay_out_subtree(Tree& tree, std::uint64_t p, std::size_t i, std::uint64_t level) {
    const std::size_t first_leaf = (std::size_t{1} << tree.depth) - 1;
    if (level == tree.depth) {
        tree.walk_leaves[i - first_leaf] = tree.nodes[p].value;
        return;
    }
    // A leaf above the last level recurses with itself on both sides, so its value fills every
    // leaf beneath it.
    if (tree.is_leaf(p)) {
        tree.walk[i] = {NOT_A_THRESHOLD, 0};
        lay_out_subtree(tree, p, 2 * i + 1, level + 1);
        lay_out_subtree(tree, p, 2 * i + 2, level + 1);
    } else {
        tree.walk[i] = {tree.threshold(p), tree.feature(p)};
        lay_out_subtree(tree, tree.left(p), 2 * i + 1, level + 1);
        lay_out_subtree(tree, tree.right(p), 2 * i + 2, level + 1);
    }
}

}  // namespace

void lay_out_for_walks(Tree& tree) {
    // Clears first, so a tree whose copy does not pay keeps no stale copy.
    tree.walk = {};
    tree.walk_leaves = {};
    // At depth 3 the copy needs 3 * 8 = 24 <= 4 * n, so at least 6 nodes.
    if (!Tree::walk_copy_pays(tree.depth, tree.nodes.size())) return;
    tree.walk.resize((std::size_t{1} << tree.depth) - 1);
    tree.walk_leaves.resize(std::size_t{1} << tree.depth);
    lay_out_subtree(tree, 0, 0, 0);
}

Tree grow_tree_on(const TrainingView& view, std::span<const std::uint64_t> samples, const TreeParams& params,
                  RandomStream& stream) {
    return TreeGrower(view, params, stream, samples).grow();
}

Tree grow_tree(const Rows& x, const std::vector<double>& y, std::span<const std::uint64_t> samples,
               const TreeParams& params, RandomStream& stream) {
    // Builds a view for this one tree; grow_tree_on lets the trees of a fit share one.
    const TrainingView view(x, y);
    return grow_tree_on(view, samples, params, stream);
}

}  // namespace vesko
