/*
 * Copies the rows into one column-major array holding only the features every row has. When the
 * row count fits in 32 bits and the copy is at most PRESORT_ENTRY_LIMIT entries, it sorts the row
 * indices of each NaN-free column by entry, appends that order to row_orders_, and records its
 * position in row_order_of_.
 */
#include "forest/training_view.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/interruption.hpp"

namespace vesko {

TrainingView::TrainingView(const Rows& x, const std::vector<double>& y) : x_(&x), y_(&y) {
    if (x.empty()) return;
    n_features_ = x[0].size();
    shortest_row_ = x[0].size();
    for (const Row& row : x) shortest_row_ = std::min<std::uint64_t>(shortest_row_, row.size());
    const std::uint64_t n_columns = std::min(n_features_, shortest_row_);
    columns_.resize(n_columns * x.size());
    for (std::uint64_t r = 0; r < x.size(); ++r)
        for (std::uint64_t f = 0; f < n_columns; ++f) columns_[f * x.size() + r] = x[r][f];

    // Past 2^32 rows the uint32_t indices of the orders could not hold a row number.
    if (x.size() >= (std::uint64_t{1} << 32) || n_columns * x.size() > PRESORT_ENTRY_LIMIT) return;
    row_order_of_.assign(n_columns, NONE);
    std::vector<std::pair<double, std::uint32_t>> by_entry(x.size());
    std::uint64_t n_orders = 0;
    for (std::uint64_t f = 0; f < n_columns; ++f) {
        interruption_point();  // a sort of a long column takes a good fraction of a second
        const double* col = column(f);
        // Such a column keeps NONE: a NaN breaks the ordering std::sort needs from <.
        if (std::any_of(col, col + x.size(), [](double v) { return std::isnan(v); })) continue;
        for (std::uint64_t r = 0; r < x.size(); ++r) by_entry[r] = {col[r], static_cast<std::uint32_t>(r)};
        // std::sort is not stable, so rows with equal entries may come in any order.
        std::sort(by_entry.begin(), by_entry.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        row_order_of_[f] = n_orders++;
        for (const auto& e : by_entry) row_orders_.push_back(e.second);
    }
}

}  // namespace vesko
