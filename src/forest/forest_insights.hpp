#pragma once
// What a fitted forest tells beyond its predictions, from the rows, targets
// and seed it was fitted with (checked by replaying every tree's bootstrap
// sample, see bootstrap_replay.hpp): the impurity importance of each feature
// and the out-of-bag prediction of each row. Both run on the worker pool, in
// bounded memory, and give the same bits on any pool.

#include <cstdint>
#include <span>
#include <vector>

#include "forest/forest.hpp"
#include "forest/row_table.hpp"

namespace vesko {

// The mean decrease in squared error of each feature (n_features entries):
// for each tree with a split, the decrease (n * MSE of a split node less that
// of its children, from the tree's own bootstrap sample) summed per feature
// and scaled to sum to 1; those vectors averaged in tree order; the average
// scaled to sum to 1 (all zeros when nothing decreases). x holds the rows of
// the fit (each n_features long), y its targets. Throws ReplayMismatch when
// they or the seed are not those of the fit.
std::vector<double> impurity_importances(const ForestModel& forest, const RowTable& x, std::span<const double> y,
                                         std::uint64_t seed);
std::vector<double> impurity_importances_on(WorkerPool& pool, const ForestModel& forest, const RowTable& x,
                                            std::span<const double> y, std::uint64_t seed);

// Each row's out-of-bag prediction: the mean of the values of the trees whose
// bootstrap sample left the row out, summed in tree order from -0.0; NaN for a
// row that every tree drew. Same inputs and refusals as impurity_importances.
std::vector<double> oob_predictions(const ForestModel& forest, const RowTable& x, std::span<const double> y,
                                    std::uint64_t seed);
std::vector<double> oob_predictions_on(WorkerPool& pool, const ForestModel& forest, const RowTable& x,
                                       std::span<const double> y, std::uint64_t seed);

}  // namespace vesko
