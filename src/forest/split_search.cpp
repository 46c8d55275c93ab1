#include "forest/split_search.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/fatal_error.hpp"
#include "core/messages.hpp"

namespace vesko {
namespace {

[[noreturn]] void fail_unordered_value() { fail(message::UNORDERED_VALUE); }

// Thresholds scored exactly per call of the lane kernel.
constexpr std::size_t SCORE_CHUNK = 64;

// Grows a buffer kept from feature to feature, never shrinking it.
template <typename T>
void grow_to(std::vector<T>& buffer, std::size_t n) {
    if (buffer.size() < n) buffer.resize(n);
}

// A score is a sum of non-negative terms, never below +0.0, so a best of 0
// (or a NaN best, which nothing replaces) is final.
bool settled(const BestSplit& best) { return best.found && (best.score == 0.0 || std::isnan(best.score)); }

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

std::optional<double> split_score(const Rows& x, const std::vector<double>& y, std::span<const std::uint64_t> samples,
                                  std::uint64_t feature, double threshold) {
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
    double sum = -0.0;
    for (std::size_t j = 0; j < samples.size(); ++j) {
        if (samples[j] >= y.size()) fail_index_out_of_bounds(y.size(), samples[j]);
        ys[j] = y[samples[j]];
        sum += ys[j];
    }
    const TrainingView view(x, y);
    SplitSearch search(view);
    const BestSplit best = search.find(samples, ys, sum / static_cast<double>(samples.size()), candidate_features);
    if (!best.found) return std::nullopt;
    SplitCandidate result{best.feature, best.threshold, {}, {}, best.score};
    const std::vector<double>& xs = search.entries(best.feature, samples);
    for (std::size_t j = 0; j < samples.size(); ++j)
        (xs[j] <= best.threshold ? result.left : result.right).push_back(samples[j]);
    return result;
}

const std::vector<double>& SplitSearch::entries(std::uint64_t f, std::span<const std::uint64_t> samples) {
    const std::size_t n = samples.size();
    xs_.resize(n);
    const std::uint64_t n_rows = view_.n_rows();
    if (f < view_.shortest_row()) {
        const double* column = view_.column(f);
        for (std::size_t j = 0; j < n; ++j) {
            const std::uint64_t i = samples[j];
            if (i >= n_rows) [[unlikely]]
                fail_index_out_of_bounds(n_rows, i);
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

bool SplitSearch::check_entries(std::uint64_t f, std::span<const std::uint64_t> samples) {
    entries(f, samples);
    if (xs_.size() < 2) return false;
    // Sorting compares every value at least once, and a NaN has no order.
    for (double v : xs_)
        if (std::isnan(v)) fail_unordered_value();
    return true;
}

bool SplitSearch::sort_entries(std::uint64_t f, std::span<const std::uint64_t> samples, bool bounded) {
    if (!check_entries(f, samples)) return false;
    const std::size_t n = xs_.size();
    sorted_.resize(n);
    for (std::size_t j = 0; j < n; ++j) sorted_[j] = {xs_[j], bounded ? zs_[j] : 0.0};
    std::sort(sorted_.begin(), sorted_.end(),
              [](const EntryAndTarget& a, const EntryAndTarget& b) { return a.x < b.x; });
    return true;
}

bool SplitSearch::take_presorted(std::uint64_t f, const PresortedNode& node, bool bounded) {
    const std::size_t n = node.end - node.begin;
    const double* entries = node.columns->entries(f);
    // The entries in list order wait for a threshold to score (see
    // gather_presorted): most features have none left after pruning.
    if (n < 2) return false;
    const std::uint32_t* order = node.columns->order(f) + node.begin;
    sorted_.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint32_t slot = order[k];
        sorted_[k] = {entries[slot], bounded ? z_by_slot_[slot] : 0.0};
    }
    return true;
}

void SplitSearch::gather_presorted(std::uint64_t f, const PresortedNode& node) {
    const std::size_t n = node.end - node.begin;
    const double* entries = node.columns->entries(f);
    xs_.resize(n);
    double* xs = xs_.data();
    for (std::size_t j = 0; j < n; ++j) xs[j] = entries[node.slots[j]];
}

void SplitSearch::list_thresholds(bool bounded) {
    if (bounded)
        list_thresholds_of<true>();
    else
        list_thresholds_of<false>();
}

template <bool BOUNDED>
void SplitSearch::list_thresholds_of() {
    const std::size_t n = sorted_.size();
    // The lists only grow: shrinking them to the count kept and growing them
    // back at the next feature would clear the new room every time.
    grow_to(thresholds_, n);
    grow_to(left_counts_, n);
    double total_s = 0.0;
    double total_q = 0.0;
    if constexpr (BOUNDED) {
        grow_to(approx_, n);
        if (inverse_.size() <= n) {
            const std::size_t from = inverse_.size();
            inverse_.resize(n + 1);
            for (std::size_t k = from; k <= n; ++k) inverse_[k] = 1.0 / static_cast<double>(k);
        }
        for (const EntryAndTarget& e : sorted_) {
            total_s += e.z;
            total_q += e.z * e.z;
        }
    }
    // Thresholds between neighbouring distinct values, with the number of
    // samples at or below each; a side left empty skips the threshold. (The
    // arrays are read through locals: stores through them could otherwise
    // alias the vectors' own pointers and force reloads.)
    const EntryAndTarget* sorted = sorted_.data();
    double* thresholds = thresholds_.data();
    std::uint64_t* left_counts = left_counts_.data();
    double* approx = approx_.data();
    const double* inverse = inverse_.data();
    std::size_t count = 0;
    double run_s = 0.0;
    double run_q = 0.0;
    for (std::size_t k = 1; k < n; ++k) {
        if constexpr (BOUNDED) {
            run_s += sorted[k - 1].z;
            run_q += sorted[k - 1].z * sorted[k - 1].z;
        }
        const double a = sorted[k - 1].x;
        const double b = sorted[k].x;
        if (b == a) continue;
        const double t = (a + b) * 0.5;
        if (!(t < b)) [[unlikely]] {
            if (std::isnan(t)) continue;  // every sample would go right
            // Rounding put t on b itself (it is never past b, nor below a).
            std::size_t at_or_below = k;
            double s = run_s;
            double q = run_q;
            while (at_or_below < n && sorted[at_or_below].x <= t) {
                s += sorted[at_or_below].z;
                q += sorted[at_or_below].z * sorted[at_or_below].z;
                ++at_or_below;
            }
            if (at_or_below == n) continue;
            thresholds[count] = t;
            left_counts[count] = at_or_below;
            if constexpr (BOUNDED) {
                const double s_r = total_s - s;
                const double q_r = total_q - q;
                approx[count] = (q - (s * s) * inverse[at_or_below]) + (q_r - (s_r * s_r) * inverse[n - at_or_below]);
            }
            ++count;
            continue;
        }
        thresholds[count] = t;
        left_counts[count] = k;
        if constexpr (BOUNDED) {
            const double s_r = total_s - run_s;
            const double q_r = total_q - run_q;
            approx[count] = (run_q - (run_s * run_s) * inverse[k]) + (q_r - (s_r * s_r) * inverse[n - k]);
        }
        ++count;
    }
    n_thresholds_ = count;
}

void SplitSearch::prune(const BestSplit& best, double& smallest_upper) {
    const std::size_t count = n_thresholds_;
    const double slack = bounds_.slack();
    double smallest_approx = approx_[0];
    for (std::size_t j = 1; j < count; ++j) smallest_approx = std::min(smallest_approx, approx_[j]);
    smallest_upper = std::min(smallest_upper, smallest_approx + slack);
    // Kept: every threshold whose score may be the smallest, or equal it.
    const double limit = best.found ? std::min(smallest_upper, best.score) : smallest_upper;
    std::size_t kept = 0;
    double* thresholds = thresholds_.data();
    std::uint64_t* left_counts = left_counts_.data();
    const double* approx = approx_.data();
    for (std::size_t j = 0; j < count; ++j) {
        if (approx[j] - slack > limit) continue;
        thresholds[kept] = thresholds[j];
        left_counts[kept] = left_counts[j];
        ++kept;
    }
    n_thresholds_ = kept;
}

BestSplit SplitSearch::find(std::span<const std::uint64_t> samples, std::span<const double> ys, double mean,
                            std::span<const std::uint64_t> candidates, const PresortedNode& presorted) {
    const std::size_t n = samples.size();
    BestSplit best;
    // With bounded scores only the thresholds that may win are scored exactly;
    // otherwise (huge, infinite or NaN targets) every one is.
    const bool bounded = n >= 2 && bounds_.prepare(ys, mean, zs_);
    if (bounded && presorted.columns != nullptr) {
        z_by_slot_.resize(presorted.columns->n_slots());
        for (std::size_t j = 0; j < n; ++j) z_by_slot_[presorted.slots[j]] = zs_[j];
    }
    double smallest_upper = std::numeric_limits<double>::infinity();
    for (std::uint64_t f : candidates) {
        const bool is_presorted = presorted.columns != nullptr && presorted.columns->has(f);
        if (settled(best)) {
            // Nothing can win any more, but the entries are still checked.
            if (!is_presorted) check_entries(f, samples);
            continue;
        }
        const bool usable = is_presorted ? take_presorted(f, presorted, bounded) : sort_entries(f, samples, bounded);
        if (!usable) continue;
        list_thresholds(bounded);
        if (bounded && n_thresholds_ != 0) prune(best, smallest_upper);
        const std::size_t count = n_thresholds_;
        if (count != 0 && is_presorted) gather_presorted(f, presorted);
        grow_to(scores_, count);
        // In chunks, so that a settled best spares the rest (all targets of
        // a node equal, say, where every threshold scores 0).
        for (std::size_t first = 0; first < count && !settled(best); first += SCORE_CHUNK) {
            const std::size_t chunk = std::min(SCORE_CHUNK, count - first);
            score_thresholds(xs_.data(), ys.data(), n, thresholds_.data() + first, left_counts_.data() + first, chunk,
                             scores_.data() + first, scratch_);
            for (std::size_t j = first; j < first + chunk; ++j) {
                // A NaN score never wins against a best, and a NaN best is never beaten.
                if (!best.found || scores_[j] < best.score) {
                    best.found = true;
                    best.feature = f;
                    best.threshold = thresholds_[j];
                    best.score = scores_[j];
                }
            }
        }
    }
    return best;
}

}  // namespace vesko
