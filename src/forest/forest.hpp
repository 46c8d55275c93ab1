#pragma once
// CONTRACT HEADER (to be completed by the forest implementation).

#include <cstdint>
#include <span>
#include <vector>

namespace vesko {

using Row = std::vector<double>;
using Rows = std::vector<Row>;

struct Tree;  // defined by the forest implementation

struct ForestModel {
    std::vector<Tree> trees;
    std::uint64_t n_features = 0;
};

ForestModel fit_forest(const Rows& x, const std::vector<double>& y, std::uint64_t n_trees,
                       std::uint64_t max_depth, std::uint64_t min_split, std::uint64_t mtry,
                       std::uint64_t seed);

double predict_row(const ForestModel& forest, std::span<const double> row);

std::vector<double> predict_rows(const ForestModel& forest, const Rows& rows);

}  // namespace vesko
