#include "forest/training_view.hpp"

#include <algorithm>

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
}

}  // namespace vesko
