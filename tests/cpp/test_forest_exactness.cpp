// The lane-scored split search against a plain reference that partitions
// explicit sample lists for every threshold: identical bits on every dispatch
// path, on random data with many ties, duplicates and non-finite targets.

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <random>

#include "check.hpp"
#include "forest/split_search.hpp"
#include "forest/threshold_scores.hpp"
#include "forest/tree.hpp"
#include "isa_test_support.hpp"

using namespace vesko;

namespace {

using Samples = std::vector<std::uint64_t>;

// Computes the population variance (it divides by the sample count, not count - 1) in two passes.
// The first pass finds the mean and the second adds the squared deviations. Both sums start at
// -0.0 and follow the order of s, and duplicated indices count each time. Callers pass a non-empty
// s.
double reference_variance(const std::vector<double>& y, const Samples& s) {
    double sum = -0.0;
    for (auto i : s) sum += y[i];
    const double mean = sum / static_cast<double>(s.size());
    double squares = -0.0;
    for (auto i : s) squares += (y[i] - mean) * (y[i] - mean);
    return squares / static_cast<double>(s.size());
}

// left and right hold sample indices in the order they appear in the input sample list. The score
// is n * variance per side, which equals the sum of squared deviations.
struct ReferenceSplit {
    std::uint64_t feature;
    double threshold;
    Samples left, right;
    double score;
};

// Tries each candidate feature in the given order. For each one, it tries thresholds halfway
// between consecutive distinct values, so {1, 2, 2, 4} gives thresholds 1.5 and 3. Because the
// comparison is strict, an equal score never replaces the earlier split. Ties therefore go to the
// earlier candidate and then to the lower threshold. Returns nothing when no threshold splits the
// sample.
std::optional<ReferenceSplit> reference_best(const Rows& x, const std::vector<double>& y, const Samples& s,
                                             const Samples& candidates) {
    std::optional<ReferenceSplit> best;
    for (auto f : candidates) {
        std::vector<double> values;
        for (auto i : s) values.push_back(x[i][f]);
        // With fewer than two samples, or only one distinct value after unique, no threshold
        // exists.
        if (values.size() < 2) continue;
        std::sort(values.begin(), values.end());
        values.erase(std::unique(values.begin(), values.end()), values.end());
        for (std::size_t k = 0; k + 1 < values.size(); ++k) {
            const double t = (values[k] + values[k + 1]) * 0.5;
            Samples left, right;
            for (auto i : s) (x[i][f] <= t ? left : right).push_back(i);
            // Skips any rounded midpoint that fails to separate the samples, which can happen if
            // the rounded midpoint equals a neighbouring value.
            if (left.empty() || right.empty()) continue;
            const double score = reference_variance(y, left) * static_cast<double>(left.size()) +
                                 reference_variance(y, right) * static_cast<double>(right.size());
            if (!best || score < best->score) best = ReferenceSplit{f, t, left, right, score};
        }
    }
    return best;
}

// Nodes are stored in preorder. A split's left child is the next node (p + 1), and right is the
// index of its right child.
struct ReferenceNode {
    bool leaf;
    double value;
    std::uint64_t feature;
    double threshold;
    std::uint64_t right;
};

// Grows a tree in preorder. It pushes a leaf holding the sample mean first, and turns that node
// into a split only if a split is found. The stream is shuffled only past the depth and min_split
// checks, and the left subtree is grown before the right. Both rules fix the order of the draws,
// which the tree test compares against grow_tree.
std::uint64_t reference_grow(const Rows& x, const std::vector<double>& y, const Samples& s, std::uint64_t depth,
                             const TreeParams& params, RandomStream& stream, std::vector<ReferenceNode>& nodes) {
    double sum = -0.0;
    for (auto i : s) sum += y[i];
    const std::uint64_t p = nodes.size();
    nodes.push_back({true, sum / static_cast<double>(s.size()), 0, 0.0, 0});
    if (depth >= params.max_depth || s.size() < params.min_split) return p;
    // The feature count is taken from the first row, so all rows are expected to be that wide.
    Samples order(x[0].size());
    for (std::size_t f = 0; f < order.size(); ++f) order[f] = f;
    stream.shuffle(order);
    // The number of features kept is features_per_split, clamped to between 1 and the feature
    // count. With 3 features, a setting of 0 keeps 1 feature and 99 keeps all 3.
    order.resize(std::min<std::uint64_t>(std::max<std::uint64_t>(params.features_per_split, 1), order.size()));
    const auto best = reference_best(x, y, s, order);
    if (!best) return p;
    reference_grow(x, y, best->left, depth + 1, params, stream, nodes);
    const std::uint64_t right = reference_grow(x, y, best->right, depth + 1, params, stream, nodes);
    // The parent is overwritten only after both subtrees exist. The right child's index is known
    // only once the left subtree has been pushed.
    nodes[p] = {false, 0.0, best->feature, best->threshold, right};
    return p;
}

// Which NaN an operation with two NaN operands passes on depends on the
// operand order the compiler picks, so any two NaNs count as the same.
bool same_bits(double a, double b) { return check::bits(a) == check::bits(b) || (std::isnan(a) && std::isnan(b)); }

// Entries drawn from a few values so that ties abound, with duplicated samples.
struct RandomCase {
    Rows x;
    std::vector<double> y;
    Samples samples;
};

// Features are drawn from a grid of 2 to 301 levels, k * 0.37 - 1, so equal values and ties are
// common. About one row in seven gets a -0.0 entry.
RandomCase random_case(std::mt19937_64& rng, std::size_t n_rows, std::size_t n_features, bool odd_targets) {
    RandomCase c;
    const int levels = 2 + static_cast<int>(rng() % (rng() % 2 ? 12 : 300));
    for (std::size_t r = 0; r < n_rows; ++r) {
        Row row(n_features);
        for (auto& v : row) v = static_cast<double>(rng() % levels) * 0.37 - 1.0;
        if (rng() % 7 == 0) row[rng() % n_features] = -0.0;
        c.x.push_back(row);
        // The target is an integer in [-400, 599], scaled by 2^-k for k from 0 to 7 and divided by
        // 3. Most targets are therefore not exact binary fractions.
        c.y.push_back(std::ldexp(static_cast<double>(rng() % 1000) - 400.0, -static_cast<int>(rng() % 8)) / 3.0);
    }
    // Scales and offsets that stress the error brackets of the split search:
    // subnormal squares, heavy cancellation, the largest bracketed targets,
    // and targets beyond them.
    const double scales[][2] = {{1.0, 0.0}, {1e-160, 0.0}, {1e-6, 1e8}, {1e90, 0.0}, {1e101, 0.0}, {1.0, -3e15}};
    // One scale and offset pair is drawn per case and applied to every target.
    const auto& [scale, offset] = scales[rng() % 6];
    for (double& v : c.y) v = offset + v * scale;
    if (odd_targets) {
        const double specials[] = {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::quiet_NaN(), 1e308, -0.0};
        // Three random positions, possibly the same one, are overwritten with infinities, NaN,
        // 1e308 or -0.0.
        for (int k = 0; k < 3; ++k) c.y[rng() % n_rows] = specials[rng() % 5];
    }
    // The samples are drawn with replacement, n_rows of them, so the same row often appears
    // several times.
    for (std::size_t k = 0; k < n_rows; ++k) c.samples.push_back(rng() % n_rows);
    return c;
}

}  // namespace

TEST_CASE("every threshold scores as an explicit partition does, on every path") {
    std::mt19937_64 rng(11);
    ScoreScratch scratch;
    for (int round = 0; round < 300; ++round) {
        // The first 200 rounds use at most 41 rows; the last 100 rounds use up to 401.
        const std::size_t n = 2 + rng() % (round < 200 ? 40 : 400);
        const RandomCase c = random_case(rng, n, 1, round % 5 == 0);
        std::vector<double> xs, ys, sorted;
        for (auto i : c.samples) {
            xs.push_back(c.x[i][0]);
            ys.push_back(c.y[i]);
        }
        sorted = xs;
        std::sort(sorted.begin(), sorted.end());
        sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
        std::vector<double> thresholds, expected;
        std::vector<std::uint64_t> counts;
        for (std::size_t k = 0; k + 1 < sorted.size(); ++k) {
            const double t = (sorted[k] + sorted[k + 1]) * 0.5;
            const auto score = split_score(c.x, c.y, c.samples, 0, t);
            if (!score) continue;
            thresholds.push_back(t);
            // The lane scorer is given, for each threshold, how many samples lie at or below it.
            // This count comes from xs, which includes the duplicates.
            counts.push_back(std::count_if(xs.begin(), xs.end(), [t](double v) { return v <= t; }));
            expected.push_back(*score);
        }
        for (Isa isa : supported_isas()) {
            // The fill value makes a slot the scorer never writes show up as a mismatch.
            std::vector<double> scores(thresholds.size(), 12345.0);
            score_thresholds_on(isa, xs.data(), ys.data(), xs.size(), thresholds.data(), counts.data(),
                                thresholds.size(), scores.data(), scratch);
            for (std::size_t j = 0; j < scores.size(); ++j) CHECK(same_bits(scores[j], expected[j]));
        }
    }
}

TEST_CASE("the best split matches the reference search, on every path") {
    std::mt19937_64 rng(5);
    for_each_isa([&](Isa) {
        for (int round = 0; round < 150; ++round) {
            const std::size_t m = 1 + rng() % 5;
            const RandomCase c = random_case(rng, 2 + rng() % 120, m, round % 4 == 0);
            Samples candidates(m);
            for (std::size_t f = 0; f < m; ++f) candidates[f] = f;
            std::shuffle(candidates.begin(), candidates.end(), rng);
            // Keeps 1 to m candidates in shuffled order, so the tie-break by candidate order is
            // exercised as well.
            candidates.resize(1 + rng() % m);
            const auto expected = reference_best(c.x, c.y, c.samples, candidates);
            const auto got = find_best_split(c.x, c.y, c.samples, candidates);
            CHECK_EQ(got.has_value(), expected.has_value());
            if (!got || !expected) continue;
            CHECK_EQ(got->feature, expected->feature);
            CHECK(same_bits(got->threshold, expected->threshold));
            CHECK(same_bits(got->score, expected->score));
            // Sample lists are compared in order, not as sets.
            CHECK(got->left == expected->left);
            CHECK(got->right == expected->right);
        }
    });
}

TEST_CASE("whole trees match the reference growth, node for node, on every path") {
    std::mt19937_64 rng(9);
    for_each_isa([&](Isa) {
        for (int round = 0; round < 40; ++round) {
            const std::size_t m = 1 + rng() % 6;
            const RandomCase c = random_case(rng, 2 + rng() % 200, m, round % 5 == 0);
            // features_per_split ranges up to m + 1, so it covers both 0 and values above the
            // feature count. min_split can be 0 or 1.
            const TreeParams params{
                .max_depth = rng() % 10, .min_split = rng() % 5, .features_per_split = rng() % (m + 2)};
            // The two streams start from the same seed. Any difference in the number or order of
            // draws changes later shuffles and the final check.
            RandomStream stream = RandomStream::from_seed(round);
            RandomStream reference_stream = RandomStream::from_seed(round);
            const Tree tree = grow_tree(c.x, c.y, c.samples, params, stream);
            std::vector<ReferenceNode> nodes;
            reference_grow(c.x, c.y, c.samples, 0, params, reference_stream, nodes);
            CHECK_EQ(tree.nodes.size(), nodes.size());
            for (std::uint64_t p = 0; p < std::min<std::uint64_t>(tree.nodes.size(), nodes.size()); ++p) {
                CHECK_EQ(tree.is_leaf(p), nodes[p].leaf);
                if (nodes[p].leaf) {
                    CHECK(same_bits(tree.leaf_value(p), nodes[p].value));
                } else {
                    CHECK_EQ(tree.feature(p), nodes[p].feature);
                    CHECK(same_bits(tree.threshold(p), nodes[p].threshold));
                    CHECK_EQ(tree.right(p), nodes[p].right);
                }
            }
            // After growing, both streams must be at the same position, meaning both consumed the
            // same number of draws.
            CHECK_EQ(stream.next_u64(), reference_stream.next_u64());
        }
    });
}

CHECK_MAIN()
