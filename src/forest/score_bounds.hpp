#pragma once
// Cheap, rigorous brackets around the exact split scores of a node's
// thresholds, so that only the thresholds that can still win are scored
// exactly.
//
// The exact score of a threshold is a sum of list-order variances, and every
// bit of it matters. Its real-number value, though, is the same whatever the
// summation order: the sum of squared deviations of each side from its mean.
// Running sums over the samples sorted by entry approximate that value for
// all thresholds at once, and standard floating-point error analysis bounds
// both their rounding error and that of the exact list-order computation by
// one slack per node. A threshold whose approximation exceeds another's by
// more than twice the slack cannot hold the smallest exact score, nor tie
// with it, and so is never the node's first strictly smallest.
//
// The bounds hold only while nothing overflows and no score is NaN, which the
// preparation checks: all targets finite and at most TARGET_LIMIT in size.

#include <cstddef>
#include <span>
#include <vector>

namespace vesko {

class ScoreBounds {
public:
    static constexpr double TARGET_LIMIT = 1e100;

    // Shifts the node's targets by their mean into zs (the shift leaves every
    // side's sum of squared deviations unchanged in real arithmetic and keeps
    // the running sums small), and sets the slack. False when the bounds would
    // not hold.
    bool prepare(std::span<const double> ys, double shift, std::vector<double>& zs);

    // |exact score - approximation| <= slack() for every threshold of the node,
    // where, with running sums s and q of z and z^2 over a side of k samples
    // in entry order (the right side's as total less left), a side gives
    // q - (s * s) * (1 / k) and the approximation adds the two sides.
    double slack() const { return slack_; }

private:
    double slack_ = 0.0;
};

}  // namespace vesko
