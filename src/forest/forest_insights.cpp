/*
 * Replays each tree's bootstrap sample to find, per feature, how much its splits cut squared
 * error, and, per row, the mean of the trees that left it out. Trees go in groups sized so that
 * the group's buffers stay near GROUP_BYTES. Within a group the pool takes one tree per unit, and
 * each unit writes only that tree's slot. The calling thread then folds the slots in tree order,
 * so the result does not depend on which thread ran which tree. The public functions only pick the
 * process pool or the one given.
 */
#include "forest/forest_insights.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/interruption.hpp"
#include "ensemble/unit_loop.hpp"
#include "ensemble/worker_pool.hpp"
#include "forest/bootstrap_replay.hpp"

namespace vesko {
namespace {

// The working set of a group of trees handled side by side (their rows of
// importances, their in-bag flags) stays about this small.
constexpr std::uint64_t GROUP_BYTES = std::uint64_t{16} << 20;

// Trees handled side by side when each needs `bytes_per_tree` of the group's set.
std::uint64_t group_size(std::uint64_t n_trees, std::uint64_t bytes_per_tree) {
    // For example 100 features cost 801 bytes per tree, so 16 MiB / 801 gives 20945 trees per
    // group. The clamp keeps it at least 1 and at most the tree count, which is 1 for an empty
    // forest.
    return std::clamp<std::uint64_t>(GROUP_BYTES / std::max<std::uint64_t>(bytes_per_tree, 1), 1,
                                     std::max<std::uint64_t>(n_trees, 1));
}

// Tree `index`'s decrease in squared error per feature, scaled to sum to 1,
// into `out`; false (and `out` untouched) for a tree without a split.
bool tree_importances(const Tree& tree, std::uint64_t index, std::uint64_t seed, const RowTable& x,
                      std::span<const double> y, double* out, std::uint64_t n_features) {
    WorkCheckpoint checkpoint(FOREST_STEPS_BETWEEN_CHECKS);
    const std::vector<std::uint64_t> sample = regenerated_sample(seed, index, x.size());
    NodeTallies tallies;
    // The replay fills each node's target sum and count over the sample, in which a row may appear
    // several times. It runs before the single-leaf return, so such a tree is still checked
    // against the fit.
    replay_sample(tree, index, seed, x, y, sample, tallies, checkpoint);
    if (tree.nodes.size() < 2) return false;

    // n * MSE of each node: the squared deviations from the node's mean.
    const std::size_t n_nodes = tree.nodes.size();
    std::vector<double> mean(n_nodes);
    for (std::size_t p = 0; p < n_nodes; ++p) mean[p] = tallies.sum[p] / static_cast<double>(tallies.count[p]);
    std::vector<double> squares(n_nodes, 0.0);
    // Every sampled row, repeats included, walks root to leaf and adds its squared deviation from
    // each node's mean along the way, so squares[p] ends as the sum over all samples reaching p.
    for (const std::uint64_t i : sample) {
        checkpoint(tree.depth + 1);
        const double* row = x[i].data();
        const double target = y[i];
        std::uint64_t p = 0;
        for (;;) {
            const double deviation = target - mean[p];
            squares[p] += deviation * deviation;
            if (tree.is_leaf(p)) break;
            p = row[tree.feature(p)] <= tree.threshold(p) ? tree.left(p) : tree.right(p);
        }
    }
    std::fill_n(out, n_features, 0.0);
    for (std::size_t p = 0; p < n_nodes; ++p) {
        if (tree.is_leaf(p)) continue;
        // A split's decrease is its squares less its children's. For example, 10 at the split with
        // 3 and 4 below credits 3 to the split's feature.
        out[tree.feature(p)] += squares[p] - squares[tree.left(p)] - squares[tree.right(p)];
    }
    double total = 0.0;
    for (std::uint64_t f = 0; f < n_features; ++f) total += out[f];
    // When nothing decreases, total is 0 and the zeros stay unscaled instead of being divided by
    // zero.
    if (total > 0.0)
        for (std::uint64_t f = 0; f < n_features; ++f) out[f] /= total;
    return true;
}

std::vector<double> importances_on(WorkerPool& pool, const ForestModel& forest, const RowTable& x,
                                   std::span<const double> y, std::uint64_t seed) {
    const std::uint64_t m = forest.n_features;
    const std::uint64_t n_trees = forest.trees.size();
    std::vector<double> mean(m, 0.0);
    std::uint64_t counted = 0;
    // Each tree needs its row of m doubles plus one has_split byte.
    const std::uint64_t group = group_size(n_trees, m * sizeof(double) + 1);
    std::vector<double> rows(group * m);
    std::vector<std::uint8_t> has_split(group);
    for (std::uint64_t first = 0; first < n_trees; first += group) {
        const std::uint64_t n = std::min(group, n_trees - first);
        // Each unit writes only its own row of rows and has_split[k], so no two threads touch the
        // same output.
        for_each_unit(pool, n, [&](std::uint64_t k) {
            interruption_point();
            has_split[k] = tree_importances(forest.trees[first + k], first + k, seed, x, y, rows.data() + k * m, m);
        });
        // In tree order, whichever thread computed each tree.
        for (std::uint64_t k = 0; k < n; ++k) {
            if (!has_split[k]) continue;
            ++counted;
            for (std::uint64_t f = 0; f < m; ++f) mean[f] += rows[k * m + f];
        }
    }
    // If no tree has a split, this returns the all-zero vector.
    if (counted == 0) return mean;
    double total = 0.0;
    for (double& value : mean) {
        value /= static_cast<double>(counted);
        total += value;
    }
    // The average of vectors that each sum to 1 is rescaled in case trees with a zero total pulled
    // it below 1.
    if (total > 0.0)
        for (double& value : mean) value /= total;
    return mean;
}

std::vector<double> oob_on(WorkerPool& pool, const ForestModel& forest, const RowTable& x, std::span<const double> y,
                           std::uint64_t seed) {
    const std::uint64_t n_rows = x.size();
    const std::uint64_t n_trees = forest.trees.size();
    // Sums start at -0.0 as the forest's own predictions do, so a row whose out-of-bag trees all
    // give -0.0 keeps that sign.
    std::vector<double> sums(n_rows, -0.0);
    std::vector<std::uint64_t> counts(n_rows, 0);
    // Each tree in a group needs one in-bag flag byte per row.
    const std::uint64_t group = group_size(n_trees, n_rows);
    std::vector<std::uint8_t> in_bag(group * n_rows);
    // Rows handed to the pool per unit when the trees of a group predict.
    constexpr std::uint64_t ROWS_PER_UNIT = 512;
    for (std::uint64_t first = 0; first < n_trees; first += group) {
        const std::uint64_t n = std::min(group, n_trees - first);
        for_each_unit(pool, n, [&](std::uint64_t k) {
            interruption_point();
            WorkCheckpoint checkpoint(FOREST_STEPS_BETWEEN_CHECKS);
            const std::vector<std::uint64_t> sample = regenerated_sample(seed, first + k, n_rows);
            NodeTallies tallies;
            // The tallies go unused here; the replay checks that the rows, targets and seed are
            // those of the fit.
            replay_sample(forest.trees[first + k], first + k, seed, x, y, sample, tallies, checkpoint);
            std::uint8_t* flags = in_bag.data() + k * n_rows;
            std::fill_n(flags, n_rows, std::uint8_t{0});
            for (const std::uint64_t i : sample) flags[i] = 1;
        });
        // For example, 1000 rows give 2 units, [0,512) and [512,1000). Each row belongs to exactly
        // one unit, so sums[r] and counts[r] have one writer. Since k runs in order and groups run
        // in order, each row's trees are summed in tree order.
        const std::uint64_t units = (n_rows + ROWS_PER_UNIT - 1) / ROWS_PER_UNIT;
        for_each_unit(pool, units, [&](std::uint64_t unit) {
            interruption_point();
            WorkCheckpoint checkpoint(FOREST_STEPS_BETWEEN_CHECKS);
            const std::uint64_t last = std::min(n_rows, (unit + 1) * ROWS_PER_UNIT);
            for (std::uint64_t r = unit * ROWS_PER_UNIT; r < last; ++r) {
                const double* row = x[r].data();
                for (std::uint64_t k = 0; k < n; ++k) {
                    if (in_bag[k * n_rows + r]) continue;
                    const Tree& tree = forest.trees[first + k];
                    checkpoint(tree.depth + 1);
                    sums[r] += tree.leaf_value(leaf_of(tree, row));
                    ++counts[r];
                }
            }
        });
    }
    std::vector<double> result(n_rows);
    for (std::uint64_t r = 0; r < n_rows; ++r)
        result[r] = counts[r] == 0 ? std::numeric_limits<double>::quiet_NaN()
                                   : sums[r] / static_cast<double>(counts[r]);
    return result;
}

}  // namespace

std::vector<double> impurity_importances(const ForestModel& forest, const RowTable& x, std::span<const double> y,
                                         std::uint64_t seed) {
    return importances_on(WorkerPool::process_pool(), forest, x, y, seed);
}

std::vector<double> impurity_importances_on(WorkerPool& pool, const ForestModel& forest, const RowTable& x,
                                            std::span<const double> y, std::uint64_t seed) {
    return importances_on(pool, forest, x, y, seed);
}

std::vector<double> oob_predictions(const ForestModel& forest, const RowTable& x, std::span<const double> y,
                                    std::uint64_t seed) {
    return oob_on(WorkerPool::process_pool(), forest, x, y, seed);
}

std::vector<double> oob_predictions_on(WorkerPool& pool, const ForestModel& forest, const RowTable& x,
                                       std::span<const double> y, std::uint64_t seed) {
    return oob_on(pool, forest, x, y, seed);
}

}  // namespace vesko
