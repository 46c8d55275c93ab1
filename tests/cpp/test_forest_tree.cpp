// Growth of single trees: the worked example, the tie rules, the NaN, infinity
// and zero rules, duplicates, and the failure messages.

#include <cmath>
#include <limits>
#include <numeric>

#include "check.hpp"
#include "core/fatal_error.hpp"
#include "forest/split_search.hpp"
#include "forest/tree.hpp"

using namespace vesko;

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
const char* const UNWRAP_NONE = "called `Option::unwrap()` on a `None` value";

std::vector<std::uint64_t> all_samples(std::size_t n) {
    std::vector<std::uint64_t> s(n);
    std::iota(s.begin(), s.end(), std::uint64_t{0});
    return s;
}

// Each call starts a fresh stream from the seed, so a replay with RandomStream::from_seed(seed)
// sees the same draws.
Tree grow(const Rows& x, const std::vector<double>& y, const std::vector<std::uint64_t>& samples, TreeParams params,
          std::uint64_t seed = 0) {
    RandomStream stream = RandomStream::from_seed(seed);
    return grow_tree(x, y, samples, params, stream);
}

// One expected node: a leaf when right is 0.
struct Expected {
    std::uint64_t feature;
    double threshold_or_value;
    std::uint64_t right;
};

// Nodes are in pre-order, so a split's left child is always p + 1 while right is an absolute
// index. The loop stops at the shorter size after the size check has reported any mismatch.
void check_tree(const Tree& tree, const std::vector<Expected>& expected) {
    CHECK_EQ(tree.nodes.size(), expected.size());
    for (std::uint64_t p = 0; p < std::min(tree.nodes.size(), expected.size()); ++p) {
        const Expected& e = expected[p];
        if (e.right == 0) {
            CHECK(tree.is_leaf(p));
            CHECK_BITS(tree.leaf_value(p), e.threshold_or_value);
        } else {
            CHECK(!tree.is_leaf(p));
            CHECK_EQ(tree.feature(p), e.feature);
            CHECK_BITS(tree.threshold(p), e.threshold_or_value);
            CHECK_EQ(tree.left(p), p + 1);
            CHECK_EQ(tree.right(p), e.right);
        }
    }
}

const Rows WORKED_X = {{1.0}, {2.0}, {3.0}, {4.0}};
const std::vector<double> WORKED_Y = {1.0, 1.0, 5.0, 7.0};

}  // namespace

TEST_CASE("worked example: seven nodes in pre-order") {
    // TreeParams are max_depth, min_split, features_per_split.
    const Tree tree = grow(WORKED_X, WORKED_Y, all_samples(4), {8, 2, 1});
    // The root splits at 2.5. Each side splits again at the midpoint of its two values.
    check_tree(tree, {{0, 2.5, 4}, {0, 1.5, 3}, {0, 1.0, 0}, {0, 1.0, 0}, {0, 3.5, 6}, {0, 5.0, 0}, {0, 7.0, 0}});
    CHECK_EQ(tree.depth, 2u);
    CHECK_EQ(tree.feature_span, 1u);
}

TEST_CASE("worked example with min_split 4: three nodes") {
    // The two-sample children are below min_split 4, so they stay leaves. The right leaf holds (5
    // + 7) / 2 = 6.
    check_tree(grow(WORKED_X, WORKED_Y, all_samples(4), {8, 4, 1}), {{0, 2.5, 2}, {0, 1.0, 0}, {0, 6.0, 0}});
}

TEST_CASE("worked example: the root's threshold scores") {
    const auto s = all_samples(4);
    // The scores are the summed squared errors of both sides. At 1.5: {1} gives 0 and {1, 5, 7}
    // gives 56/3. At 2.5: 0 + 2. At 3.5: {1, 1, 5} gives 32/3, plus 0.
    const double expected[] = {56.0 / 3.0, 2.0, 32.0 / 3.0};
    const double thresholds[] = {1.5, 2.5, 3.5};
    for (int j = 0; j < 3; ++j) {
        const auto score = split_score(WORKED_X, WORKED_Y, s, 0, thresholds[j]);
        CHECK(score.has_value());
        CHECK(std::fabs(*score - expected[j]) < 1e-12);
    }
    // A threshold of 4.0 sends every sample left, so it has no score.
    CHECK(!split_score(WORKED_X, WORKED_Y, s, 0, 4.0).has_value());
    const auto best = find_best_split(WORKED_X, WORKED_Y, s, std::vector<std::uint64_t>{0});
    CHECK(best.has_value());
    CHECK_BITS(best->threshold, 2.5);
    CHECK_BITS(best->score, 2.0);
    CHECK(best->left == (std::vector<std::uint64_t>{0, 1}));
    CHECK(best->right == (std::vector<std::uint64_t>{2, 3}));
}

TEST_CASE("depth and min_split limits leave one leaf and draw nothing") {
    const Rows x = {{1.0, 5.0}, {2.0, 6.0}, {3.0, 7.0}};
    const std::vector<double> y = {1.0, 2.0, 6.0};
    // A max_depth of 0, or a min_split above the 3 samples, gives a single leaf holding the mean
    // (1 + 2 + 6) / 3 = 3.
    for (TreeParams params : {TreeParams{.max_depth = 0, .min_split = 2, .features_per_split = 0},
                              TreeParams{.max_depth = 8, .min_split = 4, .features_per_split = 0}}) {
        RandomStream stream = RandomStream::from_seed(7);
        const Tree tree = grow_tree(x, y, all_samples(3), params, stream);
        check_tree(tree, {{0, 3.0, 0}});
        // The next draw equals a fresh stream's first draw, so no draw was made.
        CHECK_EQ(stream.next_u32(), RandomStream::from_seed(7).next_u32());
    }
}

TEST_CASE("a one-sample node with min_split 1 shuffles its features, then stays a leaf") {
    const Rows x = {{1.0, 5.0, 9.0}};
    RandomStream stream = RandomStream::from_seed(3);
    check_tree(grow_tree(x, {4.0}, all_samples(1), {8, 1, 0}, stream), {{0, 4.0, 0}});
    RandomStream replay = RandomStream::from_seed(3);
    std::vector<std::uint64_t> order = {0, 1, 2};
    // Shuffling three indices on a replay stream must leave it in the same state as the grow, so
    // its next draw must match.
    replay.shuffle(order);
    CHECK_EQ(stream.next_u32(), replay.next_u32());
}

TEST_CASE("equal scores: the earlier candidate feature, then the smaller threshold") {
    // Features 0 and 1 are the same column; thresholds 1.5 and 2.5 score 0.5 each.
    const Rows x = {{1.0, 1.0}, {2.0, 2.0}, {3.0, 3.0}};
    const std::vector<double> y = {0.0, 1.0, 0.0};
    for (std::vector<std::uint64_t> order : {std::vector<std::uint64_t>{0, 1}, std::vector<std::uint64_t>{1, 0}}) {
        const auto best = find_best_split(x, y, all_samples(3), order);
        CHECK_EQ(best->feature, order[0]);
        CHECK_BITS(best->threshold, 1.5);
        CHECK_BITS(best->score, 0.5);
    }
    // In a tree the node's permuted order decides.
    for (std::uint64_t seed = 0; seed < 4; ++seed) {
        RandomStream replay = RandomStream::from_seed(seed);
        std::vector<std::uint64_t> order = {0, 1};
        replay.shuffle(order);
        const Tree tree = grow(x, y, all_samples(3), {1, 2, 0}, seed);
        CHECK_EQ(tree.feature(0), order[0]);
        CHECK_BITS(tree.threshold(0), 1.5);
    }
}

TEST_CASE("all targets equal: the first pair wins and splitting goes on") {
    const Rows x = {{1.0}, {2.0}, {3.0}};
    // Every threshold scores 0, so the first, 1.5, wins. The right side {2, 3} is still split at
    // 2.5: a zero score does not stop growth.
    check_tree(grow(x, {1.0, 1.0, 1.0}, all_samples(3), {8, 2, 0}),
               {{0, 1.5, 2}, {0, 1.0, 0}, {0, 2.5, 4}, {0, 1.0, 0}, {0, 1.0, 0}});
}

TEST_CASE("features_per_split 1 examines only the first feature of the permutation") {
    // Feature 0 is constant, feature 1 separates.
    const Rows x = {{5.0, 1.0}, {5.0, 2.0}};
    const std::vector<double> y = {0.0, 1.0};
    for (std::uint64_t seed = 0; seed < 6; ++seed) {
        RandomStream replay = RandomStream::from_seed(seed);
        std::vector<std::uint64_t> order = {0, 1};
        replay.shuffle(order);
        const Tree tree = grow(x, y, all_samples(2), {8, 2, 1}, seed);
        // When the shuffle puts the constant feature 0 first, no split is possible and the root
        // stays a leaf.
        CHECK_EQ(tree.is_leaf(0), order[0] == 0);
    }
}

TEST_CASE("zeros, infinities and duplicates") {
    struct Case {
        const char* name;
        Rows x;
        std::vector<double> y;
        std::vector<std::uint64_t> samples;
        std::vector<Expected> tree;
    };
    const std::vector<Case> cases = {
        {"-0.0 and 0.0 are one value", {{-0.0}, {0.0}}, {1.0, 3.0}, {0, 1}, {{0, 2.0, 0}}},
        {"all targets -0.0", {{1.0}, {2.0}}, {-0.0, -0.0}, {0, 1}, {{0, 1.5, 2}, {0, -0.0, 0}, {0, -0.0, 0}}},
        {"-inf and +inf give a NaN threshold", {{-INF}, {INF}}, {1.0, 2.0}, {0, 1}, {{0, 1.5, 0}}},
        {"-inf and a finite value",
         {{-INF}, {0.0}, {INF}},
         {1.0, 2.0, 3.0},
         {0, 1, 2},
         {{0, -INF, 2}, {0, 1.0, 0}, {0, 2.5, 0}}},
        {"overflowing sum", {{1e308}, {1.7e308}}, {1.0, 2.0}, {0, 1}, {{0, 1.5, 0}}},
        {"duplicates weigh per occurrence",
         {{1.0}, {2.0}},
         {1.0, 4.0},
         {0, 0, 1},
         {{0, 1.5, 2}, {0, 1.0, 0}, {0, 4.0, 0}}},
        {"copies of one row", {{1.0}, {2.0}}, {1.0, 4.0}, {1, 1, 1}, {{0, 4.0, 0}}},
        {"empty first row", {{}, {1.0}, {2.0}}, {1.0, 2.0, 4.0}, {0, 1, 2}, {{0, 7.0 / 3.0, 0}}},
        {"NaN only at one-sample nodes",
         {{1.0, 0.0}, {2.0, NaN}},
         {1.0, 2.0},
         {0, 1},
         {{0, 1.5, 2}, {0, 1.0, 0}, {0, 2.0, 0}}},
    };
    for (const Case& c : cases) {
        // The NaN case splits on feature 0 first only when it comes first.
        const std::uint64_t fps = c.x[0].size() > 1 ? 1 : 0;
        std::uint64_t seed = 0;
        if (fps == 1) {
            for (;; ++seed) {
                RandomStream replay = RandomStream::from_seed(seed);
                std::vector<std::uint64_t> order = {0, 1};
                replay.shuffle(order);
                if (order[0] == 0) break;
            }
        }
        check_tree(grow(c.x, c.y, c.samples, {8, 2, fps}, seed), c.tree);
    }
    const std::vector<double> y = {1.0, 4.0};
    // Duplicates weigh per occurrence: the values 1, 1, 4 have mean 2 and squared deviations 1 + 1
    // + 4 = 6, which over 3 entries gives 2.0.
    CHECK_BITS(side_variance(y, std::vector<std::uint64_t>{0, 0, 1}), 2.0);
}

TEST_CASE("failures") {
    const Rows x = {{1.0, 2.0}, {3.0, 4.0}, {5.0}};
    const std::vector<double> y = {1.0, 2.0, 3.0};
    // y is checked first, at the root's leaf value.
    CHECK_THROWS_MSG(grow(x, {1.0, 2.0}, {0, 2, 1}, {8, 2, 0}), FatalError,
                     "index out of bounds: the len is 2 but the index is 2");
    // A row too short for an examined feature.
    CHECK_THROWS_MSG(grow(x, y, all_samples(3), {8, 2, 2}), FatalError,
                     "index out of bounds: the len is 1 but the index is 1");
    // A sample beyond x (targets are long enough).
    CHECK_THROWS_MSG(grow({{1.0}, {2.0}}, y, {0, 2}, {8, 2, 0}), FatalError,
                     "index out of bounds: the len is 2 but the index is 2");
    // No rows at all once a node tries to split.
    CHECK_THROWS_MSG(grow({}, {}, {}, {1, 0, 0}), FatalError, "index out of bounds: the len is 0 but the index is 0");
    CHECK_THROWS_MSG(grow({}, {1.0}, {0}, {1, 1, 0}), FatalError,
                     "index out of bounds: the len is 0 but the index is 0");
    // With min_split 4 the empty root never splits and holds a NaN mean.
    const Tree empty = grow({}, {}, {}, {8, 4, 0});
    CHECK(empty.nodes.size() == 1 && empty.is_leaf(0) && std::isnan(empty.leaf_value(0)));
    // NaN among two or more values of an examined feature.
    CHECK_THROWS_MSG(grow({{1.0}, {NaN}, {3.0}}, y, all_samples(3), {8, 2, 0}), FatalError, UNWRAP_NONE);
    CHECK_THROWS_MSG(grow({{NaN}, {NaN}}, y, all_samples(2), {8, 2, 0}), FatalError, UNWRAP_NONE);
    // Later candidates are still checked after a best score of 0, which
    // nothing can beat.
    const std::vector<std::uint64_t> both = {0, 1};
    // Feature 0 scores 0 on equal targets, yet feature 1 is still examined, and its NaN fails.
    CHECK_THROWS_MSG(find_best_split({{1.0, NaN}, {2.0, 5.0}}, {1.0, 1.0}, all_samples(2), both), FatalError,
                     UNWRAP_NONE);
    CHECK_THROWS_MSG(find_best_split({{1.0, 1.0}, {2.0}}, {1.0, 1.0}, all_samples(2), both), FatalError,
                     "index out of bounds: the len is 1 but the index is 1");
}

CHECK_MAIN()
