/*
 * Regenerates a tree's bootstrap sample from item_stream(seed, tree), the same way fitting drew
 * it. replay_sample routes each draw from the root to its leaf, adding the count and target at
 * every node passed. It then compares each leaf's mean, bit for bit, with the value the tree
 * stores.
 */
#include "forest/bootstrap_replay.hpp"

#include <bit>

#include "forest/forest.hpp"

namespace vesko {

ReplayMismatch::~ReplayMismatch() = default;

std::vector<std::uint64_t> regenerated_sample(std::uint64_t seed, std::uint64_t tree, std::uint64_t n_rows) {
    RandomStream stream = item_stream(seed, tree);
    return bootstrap_sample(stream, n_rows);
}

void replay_sample(const Tree& tree, std::uint64_t index, std::uint64_t seed, const RowTable& x,
                   std::span<const double> y, std::span<const std::uint64_t> sample, NodeTallies& tallies,
                   WorkCheckpoint& checkpoint) {
    const std::size_t n_nodes = tree.nodes.size();
    tallies.count.assign(n_nodes, 0);
    // -0.0 is the exact identity of addition: -0.0 + x is x for every x, whereas +0.0 + -0.0 gives
    // +0.0.
    tallies.sum.assign(n_nodes, -0.0);
    for (const std::uint64_t i : sample) {
        // Charged depth + 1, a bound on the nodes one draw can visit.
        checkpoint(tree.depth + 1);
        const double* row = x[i].data();
        const double target = y[i];
        std::uint64_t p = 0;
        for (;;) {
            ++tallies.count[p];
            tallies.sum[p] += target;
            if (tree.is_leaf(p)) break;
            // Same comparison as leaf_of: values equal to the threshold go left.
            p = row[tree.feature(p)] <= tree.threshold(p) ? tree.left(p) : tree.right(p);
        }
    }
    for (std::uint64_t p = 0; p < n_nodes; ++p) {
        if (!tree.is_leaf(p)) continue;
        // A leaf's value is the mean growth computed: the same sum, the same division.
        const double mean = tallies.sum[p] / static_cast<double>(tallies.count[p]);
        // Compared as bits, because == would treat -0.0 and +0.0 as the same value.
        if (std::bit_cast<std::uint64_t>(mean) != std::bit_cast<std::uint64_t>(tree.leaf_value(p))) {
            throw ReplayMismatch("x, y and seed " + std::to_string(seed) +
                                 " do not give back the forest: the bootstrap sample of tree " + std::to_string(index) +
                                 " does not reproduce its leaf at node " + std::to_string(p) +
                                 " (fit the forest on this x and y with this seed)");
        }
    }
}

}  // namespace vesko
