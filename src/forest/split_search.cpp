#include "forest/split_search.hpp"

#include <algorithm>
#include <cmath>

#include "core/fatal_error.hpp"

namespace vesko {
namespace {

[[noreturn]] void fail_unordered_value() { fail("called `Option::unwrap()` on a `None` value"); }

}  // namespace

double side_variance(const std::vector<double>& y, std::span<const std::uint64_t> samples) {
    const double n = static_cast<double>(samples.size());
    double sum = -0.0;
    for (std::uint64_t i : samples) {
        if (i >= y.size()) fail_index_out_of_bounds(y.size(), i);
        sum += y[i];
    }
    const double mean = sum / n;
    double squares = -0.0;
    for (std::uint64_t i : samples) {
        const double d = y[i] - mean;
        squares += d * d;
    }
    return squares / n;
}

std::optional<double> split_score(const Rows& x, const std::vector<double>& y,
                                  std::span<const std::uint64_t> samples, std::uint64_t feature,
                                  double threshold) {
    std::vector<std::uint64_t> left;
    std::vector<std::uint64_t> right;
    for (std::uint64_t i : samples) {
        if (i >= x.size()) fail_index_out_of_bounds(x.size(), i);
        if (feature >= x[i].size()) fail_index_out_of_bounds(x[i].size(), feature);
        (x[i][feature] <= threshold ? left : right).push_back(i);
    }
    if (left.empty() || right.empty()) return std::nullopt;
    const double var_l = side_variance(y, left);
    const double var_r = side_variance(y, right);
    return var_l * static_cast<double>(left.size()) + var_r * static_cast<double>(right.size());
}

std::optional<SplitCandidate> find_best_split(const Rows& x, const std::vector<double>& y,
                                              std::span<const std::uint64_t> samples,
                                              std::span<const std::uint64_t> candidate_features) {
    std::vector<double> ys(samples.size());
    for (std::size_t j = 0; j < samples.size(); ++j) {
        if (samples[j] >= y.size()) fail_index_out_of_bounds(y.size(), samples[j]);
        ys[j] = y[samples[j]];
    }
    const TrainingView view(x, y);
    SplitSearch search(view);
    const BestSplit best = search.find(samples, ys, candidate_features);
    if (!best.found) return std::nullopt;
    SplitCandidate result{best.feature, best.threshold, {}, {}, best.score};
    const std::vector<double>& xs = search.entries(best.feature, samples);
    for (std::size_t j = 0; j < samples.size(); ++j)
        (xs[j] <= best.threshold ? result.left : result.right).push_back(samples[j]);
    return result;
}

const std::vector<double>& SplitSearch::entries(std::uint64_t f,
                                                std::span<const std::uint64_t> samples) {
    const std::size_t n = samples.size();
    xs_.resize(n);
    const std::uint64_t n_rows = view_.n_rows();
    if (f < view_.shortest_row()) {
        const double* column = view_.column(f);
        for (std::size_t j = 0; j < n; ++j) {
            const std::uint64_t i = samples[j];
            if (i >= n_rows) [[unlikely]] fail_index_out_of_bounds(n_rows, i);
            xs_[j] = column[i];
        }
    } else {
        const Rows& x = view_.rows();
        for (std::size_t j = 0; j < n; ++j) {
            const std::uint64_t i = samples[j];
            if (i >= n_rows) fail_index_out_of_bounds(n_rows, i);
            if (f >= x[i].size()) fail_index_out_of_bounds(x[i].size(), f);
            xs_[j] = x[i][f];
        }
    }
    return xs_;
}

BestSplit SplitSearch::find(std::span<const std::uint64_t> samples, std::span<const double> ys,
                            std::span<const std::uint64_t> candidates) {
    const std::size_t n = samples.size();
    BestSplit best;
    for (std::uint64_t f : candidates) {
        entries(f, samples);
        if (n < 2) continue;
        // Sorting compares every value at least once, and a NaN has no order.
        for (double v : xs_)
            if (std::isnan(v)) fail_unordered_value();
        sorted_.assign(xs_.begin(), xs_.end());
        std::sort(sorted_.begin(), sorted_.end());

        // Thresholds between neighbouring distinct values, with the number of
        // samples at or below each; a side left empty skips the threshold.
        thresholds_.clear();
        left_counts_.clear();
        std::size_t at_or_below = 0;
        double a = sorted_[0];
        for (std::size_t k = 1; k < n; ++k) {
            const double b = sorted_[k];
            if (b == a) continue;
            const double t = (a + b) * 0.5;
            a = b;
            if (std::isnan(t)) continue;  // every sample would go right
            while (at_or_below < n && sorted_[at_or_below] <= t) ++at_or_below;
            if (at_or_below == 0 || at_or_below == n) continue;
            thresholds_.push_back(t);
            left_counts_.push_back(at_or_below);
        }
        const std::size_t count = thresholds_.size();
        if (count == 0) continue;

        scores_.resize(count);
        score_thresholds(xs_.data(), ys.data(), n, thresholds_.data(), left_counts_.data(), count,
                         scores_.data(), scratch_);
        for (std::size_t j = 0; j < count; ++j) {
            // A NaN score never wins against a best, and a NaN best is never beaten.
            if (!best.found || scores_[j] < best.score) {
                best.found = true;
                best.feature = f;
                best.threshold = thresholds_[j];
                best.score = scores_[j];
            }
        }
    }
    return best;
}

}  // namespace vesko
