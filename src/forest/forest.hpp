#pragma once
// A random forest of CART regression trees: fitting on bootstrap samples, and
// prediction as the mean of the trees' leaf values.

#include <cstdint>
#include <span>
#include <vector>

#include "forest/row_table.hpp"
#include "forest/tree.hpp"
#include "rng/random_stream.hpp"

namespace vesko {

class WorkerPool;

struct ForestModel {
    std::vector<Tree> trees;       // in tree-index order
    std::uint64_t n_features = 0;  // the length of the first training row; not read by prediction
};

// Fits n_trees trees, side by side on the process-wide worker pool. Tree t
// draws its bootstrap sample and then its feature orders from
// item_stream(seed, t), so it depends on nothing but its index and the
// arguments. mtry 0 (or at least the number of features) examines every
// feature at every node. Fails as grow_tree does, with the failure of the
// lowest-numbered failing tree, as if the trees were grown one after another;
// an n_trees whose list cannot be allocated raises std::bad_alloc.
ForestModel fit_forest(const Rows& x, const std::vector<double>& y, std::uint64_t n_trees, std::uint64_t max_depth,
                       std::uint64_t min_split, std::uint64_t mtry, std::uint64_t seed);

// fit_forest on a given pool (tests use pools of chosen sizes).
ForestModel fit_forest_on(WorkerPool& pool, const Rows& x, const std::vector<double>& y, std::uint64_t n_trees,
                          std::uint64_t max_depth, std::uint64_t min_split, std::uint64_t mtry, std::uint64_t seed);

// n_rows draws of uniform_index(n_rows), duplicates kept, in draw order.
std::vector<std::uint64_t> bootstrap_sample(RandomStream& stream, std::uint64_t n_rows);

// The value of the leaf that the row reaches. A split testing an entry beyond
// the row fails with the index message (row length, feature).
double predict_tree(const Tree& tree, std::span<const double> row);

// The mean of the trees' values in tree order from -0.0; 0.0 without trees.
double predict_row(const ForestModel& forest, std::span<const double> row);

// predict_row of each row; the first failing row in row order fails the call.
// Many rows are split over the process-wide worker pool; every value is the
// same whichever thread computes it.
std::vector<double> predict_rows(const ForestModel& forest, const RowTable& rows);

// predict_rows on a given pool (tests use pools of chosen sizes).
std::vector<double> predict_rows_on(WorkerPool& pool, const ForestModel& forest, const RowTable& rows);

// The value of every tree for every row: tree t's value for row r at
// out[r * n_trees + t], which holds rows.size() * n_trees entries. Summed
// along a row in tree order from -0.0 and divided by the tree count, a row's
// values give predict_rows' bits. Fails as predict_rows does; on the
// process-wide pool like it.
void tree_predictions(const ForestModel& forest, const RowTable& rows, double* out);

// tree_predictions on a given pool.
void tree_predictions_on(WorkerPool& pool, const ForestModel& forest, const RowTable& rows, double* out);

}  // namespace vesko
