#pragma once

#include <span>

namespace vesko {

// Coefficient of determination of y_pred against y_true; the residuals run
// over the shorter of the two lists.
double r2_score(std::span<const double> y_true, std::span<const double> y_pred);

}  // namespace vesko
