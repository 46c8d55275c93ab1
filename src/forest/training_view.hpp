#pragma once
// The training rows as the split search reads them: one contiguous column per
// feature of the first row, so that gathering a node's entries of a feature
// is a walk over one array instead of a pointer chase through the rows.

#include <cstdint>
#include <vector>

#include "forest/rows.hpp"

namespace vesko {

class TrainingView {
public:
    // Above this many entries (rows times features) nothing is presorted: the
    // orders would cost more memory than the rows themselves are worth.
    static constexpr std::uint64_t PRESORT_ENTRY_LIMIT = std::uint64_t{1} << 25;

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
    // The rows sorted by their entry of feature f, for the columns without
    // NaN (sorted once for all the trees of a fit).
    bool has_row_order(std::uint64_t f) const { return f < row_order_of_.size() && row_order_of_[f] != NONE; }
    const std::uint32_t* row_order(std::uint64_t f) const { return row_orders_.data() + row_order_of_[f] * x_->size(); }

private:
    const Rows* x_;
    const std::vector<double>* y_;
    std::uint64_t n_features_ = 0;
    std::uint64_t shortest_row_ = 0;
    static constexpr std::uint64_t NONE = ~std::uint64_t{0};

    std::vector<double> columns_;
    std::vector<std::uint64_t> row_order_of_;
    std::vector<std::uint32_t> row_orders_;
};

}  // namespace vesko
