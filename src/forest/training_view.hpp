#pragma once
// The training rows as the split search reads them: one contiguous column per
// feature of the first row, so that gathering a node's entries of a feature
// is a walk over one array instead of a pointer chase through the rows.

#include <cstdint>
#include <vector>

#include "forest/tree.hpp"

namespace vesko {

class TrainingView {
public:
    TrainingView(const Rows& x, const std::vector<double>& y);

    const Rows& rows() const { return *x_; }
    const std::vector<double>& targets() const { return *y_; }
    std::uint64_t n_rows() const { return x_->size(); }
    // The number of features: the length of the first row (0 without rows).
    std::uint64_t n_features() const { return n_features_; }
    // Features below this exist in every row.
    std::uint64_t shortest_row() const { return shortest_row_; }
    // Column f (f < min(n_features, shortest_row)), one entry per row.
    const double* column(std::uint64_t f) const { return columns_.data() + f * x_->size(); }

private:
    const Rows* x_;
    const std::vector<double>* y_;
    std::uint64_t n_features_ = 0;
    std::uint64_t shortest_row_ = 0;
    std::vector<double> columns_;
};

}  // namespace vesko
