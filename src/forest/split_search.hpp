#pragma once
// The search for a node's best split: for each candidate feature in order,
// every threshold halfway between neighbouring distinct entries, scored by the
// size-weighted variances of the two sides; the first strictly smallest wins.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "forest/presorted_columns.hpp"
#include "forest/rows.hpp"
#include "forest/score_bounds.hpp"
#include "forest/threshold_scores.hpp"
#include "forest/training_view.hpp"

namespace vesko {

struct SplitCandidate {
    std::uint64_t feature;
    double threshold;
    std::vector<std::uint64_t> left;   // samples with entry <= threshold, in list order
    std::vector<std::uint64_t> right;  // the others, in list order
    double score;                      // var_L * n_L + var_R * n_R
};

// Population variance of the targets of a non-empty sample list, two passes in
// list order from -0.0. Fails with the index message for an index beyond y.
double side_variance(const std::vector<double>& y, std::span<const std::uint64_t> samples);

// The score of one threshold of one feature by an explicit partition of the
// samples; nothing when a side is empty. The plain form of what the split
// search computes in lanes.
std::optional<double> split_score(const Rows& x, const std::vector<double>& y, std::span<const std::uint64_t> samples,
                                  std::uint64_t feature, double threshold);

// The best split of the samples over the candidate features, or nothing when
// no candidate offers a threshold with two non-empty sides.
std::optional<SplitCandidate> find_best_split(const Rows& x, const std::vector<double>& y,
                                              std::span<const std::uint64_t> samples,
                                              std::span<const std::uint64_t> candidate_features);

struct BestSplit {
    bool found = false;
    std::uint64_t feature = 0;
    double threshold = 0.0;
    double score = 0.0;
};

// A node's samples within a tree whose columns are presorted.
struct PresortedNode {
    const PresortedColumns* columns = nullptr;  // none: sort node by node
    std::size_t begin = 0;                      // the node's range in every order
    std::size_t end = 0;
    const std::uint32_t* slots = nullptr;  // the node's slots in list order
};

// The split search of tree growth, with buffers kept from node to node.
class SplitSearch {
public:
    explicit SplitSearch(const TrainingView& view) : view_(view) {}

    // ys holds the targets of the samples in list order, mean their mean.
    BestSplit find(std::span<const std::uint64_t> samples, std::span<const double> ys, double mean,
                   std::span<const std::uint64_t> candidates, const PresortedNode& presorted = {});

    // The entries of feature f of the samples in list order (checked: fails
    // with the index message for a sample beyond x or a row shorter than f).
    const std::vector<double>& entries(std::uint64_t f, std::span<const std::uint64_t> samples);

private:
    struct EntryAndTarget {
        double x;
        double z;  // the target less the node's mean
    };

    // The entries of feature f (into xs_) with their failures (a sample
    // beyond x, a short row, a NaN among two or more); false when there are
    // fewer than two, so f offers no threshold.
    bool check_entries(std::uint64_t f, std::span<const std::uint64_t> samples);
    // The checked entries, and (into sorted_) the entries in increasing order,
    // each with its shifted target when bounded; false when f offers no
    // threshold.
    bool sort_entries(std::uint64_t f, std::span<const std::uint64_t> samples, bool bounded);
    // The sorted entries from the presorted columns (a presorted feature is
    // in every row and holds no NaN, so nothing can fail); xs_ is left as it
    // is.
    bool take_presorted(std::uint64_t f, const PresortedNode& node, bool bounded);
    // The entries of presorted feature f in list order (into xs_), for scoring.
    void gather_presorted(std::uint64_t f, const PresortedNode& node);
    // The thresholds of sorted_ with their left counts and, when bounded,
    // their approximate scores.
    void list_thresholds(bool bounded);
    template <bool BOUNDED>
    void list_thresholds_of();
    // Drops the thresholds that cannot hold the node's smallest score.
    void prune(const BestSplit& best, double& smallest_upper);

    const TrainingView& view_;
    std::vector<double> xs_;
    std::vector<double> zs_;
    std::vector<double> z_by_slot_;
    std::vector<EntryAndTarget> sorted_;
    std::vector<double> approx_;
    std::vector<double> inverse_;  // 1 / k
    ScoreBounds bounds_;
    std::vector<double> thresholds_;  // these lists only grow: see n_thresholds_
    std::vector<std::uint64_t> left_counts_;
    std::size_t n_thresholds_ = 0;  // the entries of thresholds_ and left_counts_ in use
    std::vector<double> scores_;
    ScoreScratch scratch_;
};

}  // namespace vesko
