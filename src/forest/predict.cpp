#include "forest/forest.hpp"

#include <algorithm>

#include "core/fatal_error.hpp"
#include "core/interruption.hpp"
#include "ensemble/unit_loop.hpp"
#include "ensemble/worker_pool.hpp"

namespace vesko {
namespace {

// Walks proceed a fixed number of steps without branching: a leaf steps to
// itself. Several walks run side by side, since each step waits on a load.
constexpr std::size_t LOCKSTEP = 8;
// Rows walked together through one tree before the next.
constexpr std::size_t BLOCK = 64;

// A conditional branch here would be mispredicted half the time; select the
// child with a mask instead.
inline const Node* step(const Node* node, const double* row) {
    const std::uint64_t go_right = 0 - static_cast<std::uint64_t>(!(row[node->feature] <= node->threshold));
    return node + 1 + ((node->right_offset - 1) & go_right);
}

// The same walk over the complete-tree copy: no child offsets to load.
inline std::size_t walk_step(const WalkNode* tests, std::size_t i, const double* row) {
    const WalkNode& test = tests[i];
    return 2 * i + 1 + static_cast<std::size_t>(!(row[test.feature] <= test.threshold));
}

// The value of the leaf that a row reaches, for a row long enough for every
// split of the tree.
inline double walk_tree(const Tree& tree, const double* row) {
    if (!tree.walk_leaves.empty()) {
        std::size_t i = 0;
        for (std::uint64_t s = 0; s < tree.depth; ++s) i = walk_step(tree.walk.data(), i, row);
        return tree.walk_leaves[i - tree.walk.size()];
    }
    const Node* at = tree.nodes.data();
    for (std::uint64_t s = 0; s < tree.depth; ++s) at = step(at, row);
    return at->value;
}

// The widest row any split of these trees reads.
std::uint64_t feature_span(std::span<const Tree> trees) {
    std::uint64_t span = 0;
    for (const Tree& tree : trees) span = std::max(span, tree.feature_span);
    return span;
}

// Sum of predict_tree over the trees, in order, from -0.0; rows long enough
// for every split of every tree.
double sum_over_trees(std::span<const Tree> trees, const double* row) {
    double sum = -0.0;
    std::size_t t = 0;
    for (; t + LOCKSTEP <= trees.size(); t += LOCKSTEP) {
        // Side by side only when the trees share one depth and are laid out.
        const std::uint64_t depth = trees[t].depth;
        bool same = true;
        for (std::size_t k = 0; k < LOCKSTEP; ++k)
            same &= trees[t + k].depth == depth && !trees[t + k].walk_leaves.empty();
        if (!same) {
            for (std::size_t k = 0; k < LOCKSTEP; ++k) sum += walk_tree(trees[t + k], row);
            continue;
        }
        std::size_t at[LOCKSTEP] = {};
        for (std::uint64_t s = 0; s < depth; ++s)
            for (std::size_t k = 0; k < LOCKSTEP; ++k) at[k] = walk_step(trees[t + k].walk.data(), at[k], row);
        for (std::size_t k = 0; k < LOCKSTEP; ++k) sum += trees[t + k].walk_leaves[at[k] - trees[t + k].walk.size()];
    }
    for (; t < trees.size(); ++t) sum += walk_tree(trees[t], row);
    return sum;
}

}  // namespace

double predict_tree(const Tree& tree, std::span<const double> row) {
    std::uint64_t p = 0;
    while (!tree.is_leaf(p)) {
        const Node& node = tree.nodes[p];
        if (node.feature >= row.size()) fail_index_out_of_bounds(row.size(), node.feature);
        p = row[node.feature] <= node.threshold ? p + 1 : p + node.right_offset;
    }
    return tree.nodes[p].value;
}

double predict_row(const ForestModel& forest, std::span<const double> row) {
    const std::vector<Tree>& trees = forest.trees;
    if (trees.empty()) return 0.0;
    double sum;
    if (row.size() >= feature_span(trees)) {
        sum = sum_over_trees(trees, row.data());
    } else {
        sum = -0.0;
        for (const Tree& tree : trees) sum += predict_tree(tree, row);
    }
    return sum / static_cast<double>(trees.size());
}

namespace {

// Rows are handed to the pool in units of about this many tree walks: enough
// to make the handing out negligible, few enough to balance the threads.
constexpr std::uint64_t WALKS_PER_UNIT = std::uint64_t{1} << 15;

// Fills result[first, last) for rows of a forest with trees. Blocks of rows
// walk one tree at a time, so a tree's nodes stay in cache while every row of
// the block adds its value, still in tree order. A short row takes the checked
// walk; the first one that fails, in row order, fails the call.
void predict_range(const ForestModel& forest, const RowTable& rows, std::size_t first_row, std::size_t last_row,
                   std::uint64_t span, double* result) {
    const std::vector<Tree>& trees = forest.trees;
    const double n_trees = static_cast<double>(trees.size());
    for (std::size_t first = first_row; first < last_row; first += BLOCK) {
        const std::size_t last = std::min(last_row, first + BLOCK);
        const double* long_rows[BLOCK];
        std::size_t where[BLOCK];
        std::size_t n_long = 0;
        for (std::size_t r = first; r < last; ++r) {
            const std::span<const double> row = rows[r];
            if (row.size() >= span) {
                long_rows[n_long] = row.data();
                where[n_long++] = r;
            } else {
                result[r] = predict_row(forest, row);
            }
        }
        double sums[BLOCK];
        std::fill_n(sums, n_long, -0.0);
        for (const Tree& tree : trees) {
            std::size_t r = 0;
            if (!tree.walk_leaves.empty()) {
                const WalkNode* tests = tree.walk.data();
                const double* leaves = tree.walk_leaves.data();
                const std::size_t first_leaf = tree.walk.size();
                for (; r + LOCKSTEP <= n_long; r += LOCKSTEP) {
                    std::size_t at[LOCKSTEP] = {};
                    for (std::uint64_t s = 0; s < tree.depth; ++s)
                        for (std::size_t k = 0; k < LOCKSTEP; ++k) at[k] = walk_step(tests, at[k], long_rows[r + k]);
                    for (std::size_t k = 0; k < LOCKSTEP; ++k) sums[r + k] += leaves[at[k] - first_leaf];
                }
                for (; r < n_long; ++r) sums[r] += walk_tree(tree, long_rows[r]);
                continue;
            }
            const Node* nodes = tree.nodes.data();
            for (; r + LOCKSTEP <= n_long; r += LOCKSTEP) {
                const Node* at[LOCKSTEP];
                for (std::size_t k = 0; k < LOCKSTEP; ++k) at[k] = nodes;
                for (std::uint64_t s = 0; s < tree.depth; ++s)
                    for (std::size_t k = 0; k < LOCKSTEP; ++k) at[k] = step(at[k], long_rows[r + k]);
                for (std::size_t k = 0; k < LOCKSTEP; ++k) sums[r + k] += at[k]->value;
            }
            for (; r < n_long; ++r) {
                const Node* at = nodes;
                for (std::uint64_t s = 0; s < tree.depth; ++s) at = step(at, long_rows[r]);
                sums[r] += at->value;
            }
        }
        for (std::size_t k = 0; k < n_long; ++k) result[where[k]] = sums[k] / n_trees;
    }
}

// With a pool (null for the calling thread alone), many rows are split into
// units of whole blocks that the workers fill side by side.
std::vector<double> predict_on(WorkerPool* pool, const ForestModel& forest, const RowTable& rows) {
    std::vector<double> result(rows.size());
    const std::vector<Tree>& trees = forest.trees;
    if (trees.empty()) {
        std::fill(result.begin(), result.end(), 0.0);
        return result;
    }
    const std::uint64_t span = feature_span(trees);
    const std::uint64_t blocks_per_unit = std::max<std::uint64_t>(1, WALKS_PER_UNIT / (trees.size() * BLOCK));
    const std::uint64_t rows_per_unit = blocks_per_unit * BLOCK;
    const std::uint64_t units = (rows.size() + rows_per_unit - 1) / rows_per_unit;
    if (units < 2) {
        predict_range(forest, rows, 0, rows.size(), span, result.data());
        return result;
    }
    if (pool == nullptr) pool = &WorkerPool::process_pool();
    for_each_unit(*pool, units, [&](std::uint64_t unit) {
        interruption_point();
        const std::size_t first = unit * rows_per_unit;
        const std::size_t last = std::min<std::size_t>(rows.size(), first + rows_per_unit);
        predict_range(forest, rows, first, last, span, result.data());
    });
    return result;
}

}  // namespace

std::vector<double> predict_rows(const ForestModel& forest, const RowTable& rows) {
    return predict_on(nullptr, forest, rows);
}

std::vector<double> predict_rows_on(WorkerPool& pool, const ForestModel& forest, const RowTable& rows) {
    return predict_on(&pool, forest, rows);
}

}  // namespace vesko
