#include "forest/score_bounds.hpp"

#include <cmath>

namespace vesko {
namespace {

constexpr double UNIT_ROUNDOFF = 0x1p-53;
// The slack is widened by this factor, to stay safe against any slip in the
// bookkeeping of the error terms below; it costs only a few extra exact scores.
constexpr double SAFETY = 4.0;
// Covers the absolute errors of products and quotients that fall into the
// subnormal range, per sample (each is at most 2^-1075, a few per sample).
constexpr double UNDERFLOW_SLACK_PER_SAMPLE = 1e-300;

// gamma_m = m u / (1 - m u): the relative error bound of m chained roundings.
inline double gamma(double m) { return m * UNIT_ROUNDOFF / (1.0 - m * UNIT_ROUNDOFF); }

}  // namespace

bool ScoreBounds::prepare(std::span<const double> ys, double shift, std::vector<double>& zs) {
    zs.resize(ys.size());
    if (!(std::fabs(shift) <= TARGET_LIMIT)) return false;
    double largest_y = 0.0;
    double sum_abs_z = 0.0;
    double sum_sq_z = 0.0;
    for (std::size_t i = 0; i < ys.size(); ++i) {
        const double a = std::fabs(ys[i]);
        if (!(a <= TARGET_LIMIT)) return false;  // also catches NaN
        largest_y = a > largest_y ? a : largest_y;
        zs[i] = ys[i] - shift;
        sum_abs_z += std::fabs(zs[i]);
        sum_sq_z += zs[i] * zs[i];
    }
    const double n = static_cast<double>(ys.size());
    // Sums of z or z^2 over a side (rounded z, running sums, a difference for
    // the right side) against the exact sums of the unrounded z.
    const double err_sum = gamma(2.0 * n + 4.0) * sum_abs_z;
    const double err_sq = gamma(2.0 * n + 8.0) * sum_sq_z;
    const double s_max = sum_abs_z * (1.0 + gamma(n)) + err_sum;  // bounds |s|, either side
    const double q_max = sum_sq_z * (1.0 + gamma(n)) + err_sq;    // bounds |q|, either side
    // Per side: (s*s)*(1/k) against (exact s)^2 / k, with k >= 1, then the
    // difference q - that; then the sum of the two sides.
    const double err_square = err_sum * (2.0 * s_max + err_sum) + gamma(3.0) * s_max * s_max;
    const double side_max = q_max + s_max * s_max;
    const double err_approx = 2.0 * (err_sq + err_square) + gamma(2.0) * 2.0 * side_max;
    // The exact computation: its side means are off by at most
    // gamma(n+2) max|y|, which adds at most n (that)^2 to the real sum of
    // squares, and its sums, quotients and products are relatively off by at
    // most gamma(n+6). The real score is at most the sum of the node's z^2.
    const double mean_err = gamma(n + 2.0) * largest_y;
    const double mean_term = n * mean_err * mean_err;
    const double err_exact = gamma(n + 6.0) * (q_max + mean_term) + mean_term;
    slack_ = SAFETY * (err_approx + err_exact) + UNDERFLOW_SLACK_PER_SAMPLE * n;
    return true;
}

}  // namespace vesko
