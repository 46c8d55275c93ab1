#include "forest/forest.hpp"

#include <algorithm>

#include "core/fatal_error.hpp"
#include "core/interruption.hpp"
#include "ensemble/unit_loop.hpp"
#include "ensemble/worker_pool.hpp"
#include "forest/work_checkpoint.hpp"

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

// Steps of one walk between two checks, so that a tree deeper than the rows
// it is asked about still answers Ctrl-C within a segment.
constexpr std::uint64_t WALK_SEGMENT = FOREST_STEPS_BETWEEN_CHECKS / LOCKSTEP;

// The steps of every tree's walk for one row: what a row of the checked walk
// costs at most.
std::uint64_t total_depth(std::span<const Tree> trees) {
    std::uint64_t steps = 0;
    for (const Tree& tree : trees) steps += tree.depth + 1;
    return steps;
}

// Walks rows [r, r + LANES) of `rows` `depth` steps down the nodes from
// `nodes`, side by side, in segments with a check between them; hands each
// leaf value to sink.add(r + k, value).
template <std::size_t LANES, class Sink>
void walk_nodes(const Node* nodes, std::uint64_t depth, const double* const* rows, std::size_t r, Sink& sink,
                WorkCheckpoint& checkpoint) {
    const Node* at[LANES];
    for (std::size_t k = 0; k < LANES; ++k) at[k] = nodes;
    for (std::uint64_t s = 0; s < depth;) {
        const std::uint64_t stop = std::min(depth, s + WALK_SEGMENT);
        checkpoint((stop - s) * LANES);
        for (; s < stop; ++s)
            for (std::size_t k = 0; k < LANES; ++k) at[k] = step(at[k], rows[r + k]);
    }
    for (std::size_t k = 0; k < LANES; ++k) sink.add(r + k, at[k]->value);
}

// Rows [first_row, last_row) of a forest with trees, in blocks of rows that
// walk one tree at a time, so a tree's nodes stay in cache while every row of
// the block takes its value; the values of a row reach the sink in tree
// order. A short row takes the checked walk (sink.short_row); the first one
// that fails, in row order, fails the call.
//
// Sink: begin(long_rows' places, count) for each block, tree(t) before the
// values of tree t, add(k, value) for the k-th long row of the block,
// short_row(r, row), end() after the block.
template <class Sink>
void walk_range(const ForestModel& forest, const RowTable& rows, std::size_t first_row, std::size_t last_row,
                std::uint64_t span, Sink& sink) {
    const std::vector<Tree>& trees = forest.trees;
    const std::uint64_t row_steps = total_depth(trees);
    WorkCheckpoint checkpoint(FOREST_STEPS_BETWEEN_CHECKS);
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
                checkpoint(row_steps);
                sink.short_row(r, row);
            }
        }
        sink.begin(where, n_long);
        for (std::size_t t = 0; t < trees.size(); ++t) {
            const Tree& tree = trees[t];
            sink.tree(t);
            std::size_t r = 0;
            if (!tree.walk_leaves.empty()) {
                checkpoint(tree.depth * n_long + 1);
                const WalkNode* tests = tree.walk.data();
                const double* leaves = tree.walk_leaves.data();
                const std::size_t first_leaf = tree.walk.size();
                for (; r + LOCKSTEP <= n_long; r += LOCKSTEP) {
                    std::size_t at[LOCKSTEP] = {};
                    for (std::uint64_t s = 0; s < tree.depth; ++s)
                        for (std::size_t k = 0; k < LOCKSTEP; ++k) at[k] = walk_step(tests, at[k], long_rows[r + k]);
                    for (std::size_t k = 0; k < LOCKSTEP; ++k) sink.add(r + k, leaves[at[k] - first_leaf]);
                }
                for (; r < n_long; ++r) sink.add(r, walk_tree(tree, long_rows[r]));
                continue;
            }
            const Node* nodes = tree.nodes.data();
            for (; r + LOCKSTEP <= n_long; r += LOCKSTEP)
                walk_nodes<LOCKSTEP>(nodes, tree.depth, long_rows, r, sink, checkpoint);
            for (; r < n_long; ++r) walk_nodes<1>(nodes, tree.depth, long_rows, r, sink, checkpoint);
        }
        sink.end();
    }
}

// The forest's mean: each row's values summed in tree order from -0.0.
class MeanSink {
public:
    MeanSink(const ForestModel& forest, double* result)
        : forest_(forest), n_trees_(static_cast<double>(forest.trees.size())), result_(result) {}
    void short_row(std::size_t r, std::span<const double> row) { result_[r] = predict_row(forest_, row); }
    void begin(const std::size_t* where, std::size_t n_long) {
        where_ = where;
        n_long_ = n_long;
        std::fill_n(sums_, n_long, -0.0);
    }
    void tree(std::size_t) {}
    void add(std::size_t k, double value) { sums_[k] += value; }
    void end() {
        for (std::size_t k = 0; k < n_long_; ++k) result_[where_[k]] = sums_[k] / n_trees_;
    }

private:
    const ForestModel& forest_;
    double n_trees_;
    double* result_;
    const std::size_t* where_ = nullptr;
    std::size_t n_long_ = 0;
    double sums_[BLOCK];
};

// Every tree's value: row r, tree t at out[r * n_trees + t].
class PerTreeSink {
public:
    PerTreeSink(const ForestModel& forest, double* out) : forest_(forest), n_trees_(forest.trees.size()), out_(out) {}
    void short_row(std::size_t r, std::span<const double> row) {
        for (std::size_t t = 0; t < n_trees_; ++t) out_[r * n_trees_ + t] = predict_tree(forest_.trees[t], row);
    }
    void begin(const std::size_t* where, std::size_t) { where_ = where; }
    void tree(std::size_t t) { tree_ = t; }
    void add(std::size_t k, double value) { out_[where_[k] * n_trees_ + tree_] = value; }
    void end() {}

private:
    const ForestModel& forest_;
    std::size_t n_trees_;
    double* out_;
    const std::size_t* where_ = nullptr;
    std::size_t tree_ = 0;
};

// Fills result[first, last) with the forest's predictions.
void predict_range(const ForestModel& forest, const RowTable& rows, std::size_t first_row, std::size_t last_row,
                   std::uint64_t span, double* result) {
    MeanSink sink(forest, result);
    walk_range(forest, rows, first_row, last_row, span, sink);
}

// Rows per unit of pool work: about WALKS_PER_UNIT tree walks, whole blocks.
std::uint64_t rows_per_unit(const ForestModel& forest) {
    const std::uint64_t blocks_per_unit = std::max<std::uint64_t>(1, WALKS_PER_UNIT / (forest.trees.size() * BLOCK));
    return blocks_per_unit * BLOCK;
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
    const std::uint64_t unit_rows = rows_per_unit(forest);
    const std::uint64_t units = (rows.size() + unit_rows - 1) / unit_rows;
    if (units < 2) {
        predict_range(forest, rows, 0, rows.size(), span, result.data());
        return result;
    }
    if (pool == nullptr) pool = &WorkerPool::process_pool();
    for_each_unit(*pool, units, [&](std::uint64_t unit) {
        interruption_point();
        const std::size_t first = unit * unit_rows;
        const std::size_t last = std::min<std::size_t>(rows.size(), first + unit_rows);
        predict_range(forest, rows, first, last, span, result.data());
    });
    return result;
}

void tree_values_on(WorkerPool* pool, const ForestModel& forest, const RowTable& rows, double* out) {
    if (forest.trees.empty() || rows.size() == 0) return;
    const std::uint64_t span = feature_span(forest.trees);
    const std::uint64_t unit_rows = rows_per_unit(forest);
    const std::uint64_t units = (rows.size() + unit_rows - 1) / unit_rows;
    const auto fill = [&](std::uint64_t unit) {
        interruption_point();
        const std::size_t first = unit * unit_rows;
        const std::size_t last = std::min<std::size_t>(rows.size(), first + unit_rows);
        PerTreeSink sink(forest, out);
        walk_range(forest, rows, first, last, span, sink);
    };
    if (units < 2) {
        fill(0);
        return;
    }
    for_each_unit(pool == nullptr ? WorkerPool::process_pool() : *pool, units, fill);
}

}  // namespace

std::vector<double> predict_rows(const ForestModel& forest, const RowTable& rows) {
    return predict_on(nullptr, forest, rows);
}

std::vector<double> predict_rows_on(WorkerPool& pool, const ForestModel& forest, const RowTable& rows) {
    return predict_on(&pool, forest, rows);
}

void tree_predictions(const ForestModel& forest, const RowTable& rows, double* out) {
    tree_values_on(nullptr, forest, rows, out);
}

void tree_predictions_on(WorkerPool& pool, const ForestModel& forest, const RowTable& rows, double* out) {
    tree_values_on(&pool, forest, rows, out);
}

}  // namespace vesko
