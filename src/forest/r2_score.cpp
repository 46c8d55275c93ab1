/*
 * Computes the coefficient of determination as 1 minus the residual sum of squares over the total
 * sum of squares about the mean.
 */
#include "forest/r2_score.hpp"

#include <algorithm>

namespace vesko {

double r2_score(std::span<const double> y_true, std::span<const double> y_pred) {
    double total = -0.0;
    if (!y_true.empty()) {
        double sum = -0.0;
        for (double v : y_true) sum += v;
        const double mean = sum / static_cast<double>(y_true.size());
        for (double v : y_true) total += (v - mean) * (v - mean);
    }
    double residual = -0.0;
    const std::size_t common = std::min(y_true.size(), y_pred.size());
    for (std::size_t i = 0; i < common; ++i) {
        const double d = y_true[i] - y_pred[i];
        residual += d * d;
    }
    // Constant or empty y_true gives 1 for an exact fit, otherwise 0.
    if (total == 0.0) return residual == 0.0 ? 1.0 : 0.0;
    return 1.0 - residual / total;
}

}  // namespace vesko
