// Forest fitting and prediction: stream order, defaults, edge cases and the
// failure messages that reach the caller.

#include <cmath>
#include <functional>
#include <limits>
#include <new>
#include <random>
#include <string>

#include "check.hpp"
#include "core/fatal_error.hpp"
#include "ensemble/worker_pool.hpp"
#include "forest/forest.hpp"
#include "forest/tree_growth.hpp"

using namespace vesko;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Trees count as equal only if every node matches in order, with thresholds and values compared as
// bit patterns.
bool same_tree(const Tree& a, const Tree& b) {
    if (a.nodes.size() != b.nodes.size()) return false;
    for (std::size_t p = 0; p < a.nodes.size(); ++p) {
        const Node& u = a.nodes[p];
        const Node& v = b.nodes[p];
        if (check::bits(u.threshold) != check::bits(v.threshold) || check::bits(u.value) != check::bits(v.value) ||
            u.feature != v.feature || u.right_offset != v.right_offset)
            return false;
    }
    return true;
}

// The feature count must match too, since a forest with no trees still records it.
bool same_forest(const ForestModel& a, const ForestModel& b) {
    if (a.trees.size() != b.trees.size() || a.n_features != b.n_features) return false;
    for (std::size_t t = 0; t < a.trees.size(); ++t)
        if (!same_tree(a.trees[t], b.trees[t])) return false;
    return true;
}

struct Table {
    Rows x;
    std::vector<double> y;
};

// Features are uniform in [-1, 1). The target is 2 * x0 - x_{1 mod n} * x0 plus 0.1 noise, drawn
// after the row. With a single feature, both terms read x0.
Table descriptor_table(std::size_t n_rows, std::size_t n_features, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Table t;
    for (std::size_t r = 0; r < n_rows; ++r) {
        Row row(n_features);
        for (auto& v : row) v = u(rng);
        t.y.push_back(2.0 * row[0] - row[1 % n_features] * row[0] + 0.1 * u(rng));
        t.x.push_back(row);
    }
    return t;
}

}  // namespace

// The positional arguments are rows, targets, tree count, then max_depth, min_split and mtry in
// TreeParams order, and finally the seed. The {5, 2, 2} below mirrors the 5, 2, 2 passed here.
TEST_CASE("a tree draws its bootstrap sample, then its shuffles, from its own stream") {
    const Table t = descriptor_table(60, 4, 1);
    const ForestModel forest = fit_forest(t.x, t.y, 3, 5, 2, 2, 77);
    for (std::uint64_t k = 0; k < 3; ++k) {
        // Tree k's stream depends only on the seed and k, not on other trees. This is also why the
        // first trees of a larger forest match those of a smaller one.
        RandomStream stream = RandomStream::from_seed(stream_seed(77, k));
        const auto sample = bootstrap_sample(stream, 60);
        // grow_tree continues on the stream right after the bootstrap draws.
        CHECK(same_tree(forest.trees[k], grow_tree(t.x, t.y, sample, {5, 2, 2}, stream)));
    }
}

TEST_CASE("the first trees of a larger forest are the smaller forest") {
    const Table t = descriptor_table(80, 3, 2);
    const ForestModel five = fit_forest(t.x, t.y, 5, 8, 4, 0, 3);
    const ForestModel ten = fit_forest(t.x, t.y, 10, 8, 4, 0, 3);
    CHECK_EQ(ten.trees.size(), 10u);
    for (std::size_t k = 0; k < 5; ++k) CHECK(same_tree(five.trees[k], ten.trees[k]));
    CHECK(same_forest(five, fit_forest(t.x, t.y, 5, 8, 4, 0, 3)));
    // Changing only the seed from 3 to 4 must change the forest.
    CHECK(!same_forest(five, fit_forest(t.x, t.y, 5, 8, 4, 0, 4)));
}

TEST_CASE("mtry 0, equal to and above the number of features are the same") {
    const Table t = descriptor_table(50, 3, 3);
    const ForestModel zero = fit_forest(t.x, t.y, 4, 6, 2, 0, 9);
    CHECK(same_forest(zero, fit_forest(t.x, t.y, 4, 6, 2, 3, 9)));
    CHECK(same_forest(zero, fit_forest(t.x, t.y, 4, 6, 2, 99, 9)));
    // mtry 0 and mtry 99 both behave like using all 3 features, while mtry 1 gives a different
    // forest.
    CHECK(!same_forest(zero, fit_forest(t.x, t.y, 4, 6, 2, 1, 9)));
}

TEST_CASE("bootstrap sample: n draws with duplicates; none for no rows") {
    RandomStream stream = RandomStream::from_seed(1);
    RandomStream replay = RandomStream::from_seed(1);
    const auto sample = bootstrap_sample(stream, 7);
    CHECK_EQ(sample.size(), 7u);
    for (auto i : sample) CHECK_EQ(i, replay.uniform_index(7));
    // A sample of no rows draws nothing. The following next_u32 check shows the two streams are
    // still level.
    CHECK(bootstrap_sample(stream, 0).empty());
    CHECK_EQ(stream.next_u32(), replay.next_u32());
}

TEST_CASE("edge forests") {
    const Table t = descriptor_table(30, 2, 4);
    const ForestModel none = fit_forest(t.x, t.y, 0, 8, 4, 0, 0);
    CHECK(none.trees.empty());
    CHECK_EQ(none.n_features, 2u);
    // A forest with no trees predicts 0.0 for any row, even a NaN or empty one, because no tree
    // reads the row.
    CHECK_BITS(predict_row(none, std::vector<double>{NaN}), 0.0);
    CHECK_BITS(predict_row(none, std::vector<double>{}), 0.0);
    CHECK(predict_rows(none, Rows{{1.0}, {}}) == (std::vector<double>{0.0, 0.0}));

    const ForestModel empty = fit_forest({}, {}, 3, 8, 4, 0, 0);
    CHECK_EQ(empty.n_features, 0u);
    // With no rows, the forest still has three trees. Predicting with it gives NaN.
    CHECK(std::isnan(predict_row(empty, std::vector<double>{1.0})));
    // The same empty input with max_depth 1 fails with this message instead.
    CHECK_THROWS_MSG(fit_forest({}, {}, 3, 1, 0, 0, 0), FatalError,
                     "index out of bounds: the len is 0 but the index is 0");

    // max_depth 0: each tree is the mean of its bootstrap sample.
    const ForestModel stumps = fit_forest(t.x, t.y, 3, 0, 0, 0, 5);
    for (std::uint64_t k = 0; k < 3; ++k) {
        RandomStream stream = RandomStream::from_seed(stream_seed(5, k));
        double sum = -0.0;
        // Recomputes each tree's sample from its own stream. The sum starts at -0.0 and adds in
        // sample order, then divides by 30.
        for (auto i : bootstrap_sample(stream, 30)) sum += t.y[i];
        CHECK_EQ(stumps.trees[k].nodes.size(), 1u);
        CHECK_BITS(stumps.trees[k].leaf_value(0), sum / 30.0);
    }
    // A single row gives one distinct value per feature, so no split exists. The leaf 4.5 is
    // returned even for an empty row.
    const ForestModel one_row = fit_forest({{1.0, 2.0}}, {4.5}, 3, 8, 0, 0, 0);
    CHECK_BITS(predict_row(one_row, std::vector<double>{}), 4.5);
}

TEST_CASE("y shorter than x fails with the first index beyond y") {
    const Table t = descriptor_table(10, 2, 5);
    const std::vector<double> short_y(t.y.begin(), t.y.begin() + 6);
    std::uint64_t first_bad = 0;
    // Finds the first tree, counting from 0 with the same seed 0 as the fit, whose bootstrap
    // sample reaches an index of 6 or more. It takes the first such index in that sample, since
    // that is the index the error must name.
    for (std::uint64_t k = 0; first_bad == 0; ++k) {
        RandomStream stream = RandomStream::from_seed(stream_seed(0, k));
        for (auto i : bootstrap_sample(stream, 10))
            if (i >= 6) {
                first_bad = i;
                break;
            }
    }
    CHECK_THROWS_MSG(fit_forest(t.x, short_y, 50, 8, 4, 0, 0), FatalError,
                     "index out of bounds: the len is 6 but the index is " + std::to_string(first_bad));
}

TEST_CASE("an n_trees too large for memory is a memory error") {
    bool refused = false;
    try {
        // Asking for the largest uint64 number of trees must end in std::bad_alloc.
        fit_forest({{1.0}}, {1.0}, std::numeric_limits<std::uint64_t>::max(), 8, 4, 0, 0);
    } catch (const std::bad_alloc&) {
        refused = true;
    }
    CHECK(refused);
}

TEST_CASE("walking the worked tree") {
    const Rows x = {{1.0}, {2.0}, {3.0}, {4.0}};
    const std::vector<double> y = {1.0, 1.0, 5.0, 7.0};
    RandomStream stream = RandomStream::from_seed(0);
    // Under the reference rule, the root splits at 2.5, because its score of 0 + 2 beats 18.67 at
    // 1.5 and 10.67 at 3.5. The two sides then split at 1.5 and at 3.5, giving leaves 1, 1, 5 and
    // 7. A NaN fails every <= test and so ends at the 7 leaf.
    const Tree tree = grow_tree(x, y, std::vector<std::uint64_t>{0, 1, 2, 3}, {8, 2, 0}, stream);
    const struct {
        std::vector<double> row;
        double value;
    } cases[] = {{{2.5}, 1.0}, {{4.0}, 7.0}, {{NaN}, 7.0}, {{1.5}, 1.0}, {{3.5, 99.0}, 5.0}, {{-1e300}, 1.0}};
    for (const auto& c : cases) CHECK_BITS(predict_tree(tree, c.row), c.value);
    // An empty row fails as soon as the root reads feature 0.
    CHECK_THROWS_MSG(predict_tree(tree, std::vector<double>{}), FatalError,
                     "index out of bounds: the len is 0 but the index is 0");
}

TEST_CASE("forest prediction: shallow and deep trees walk as the checked walk does") {
    const Table t = descriptor_table(400, 3, 6);
    const Table probe = descriptor_table(150, 3, 7);
    for (std::uint64_t max_depth : {3, 40}) {
        const ForestModel forest = fit_forest(t.x, t.y, 19, max_depth, 2, 0, 8);
        std::uint64_t deepest = 0;
        for (const Tree& tree : forest.trees) deepest = std::max(deepest, tree.depth);
        // max_depth 40 must produce trees deeper than WALK_DEPTH_LIMIT, so prediction is compared
        // both within that limit and beyond it.
        CHECK(max_depth == 3 ? deepest == 3 : deepest > Tree::WALK_DEPTH_LIMIT);
        const std::vector<double> many = predict_rows(forest, probe.x);
        for (std::size_t r = 0; r < probe.x.size(); ++r) {
            double sum = -0.0;
            // The expected value adds the trees in order, starting from -0.0, and divides by the
            // tree count.
            for (const Tree& tree : forest.trees) sum += predict_tree(tree, probe.x[r]);
            CHECK_BITS(predict_row(forest, probe.x[r]), sum / 19.0);
            CHECK_BITS(many[r], sum / 19.0);
        }
    }
}

TEST_CASE("forest prediction: tree-order mean, rows in order, short rows") {
    const Table t = descriptor_table(120, 5, 6);
    const ForestModel forest = fit_forest(t.x, t.y, 21, 6, 2, 0, 8);
    const Table probe = descriptor_table(150, 5, 7);
    const std::vector<double> many = predict_rows(forest, probe.x);
    CHECK_EQ(many.size(), probe.x.size());
    for (std::size_t r = 0; r < probe.x.size(); ++r) {
        double sum = -0.0;
        for (const Tree& tree : forest.trees) sum += predict_tree(tree, probe.x[r]);
        CHECK_BITS(predict_row(forest, probe.x[r]), sum / 21.0);
        CHECK_BITS(many[r], sum / 21.0);
        Row longer = probe.x[r];
        // A trailing extra value, even NaN, is never read and leaves the prediction unchanged.
        longer.push_back(NaN);
        CHECK_BITS(predict_row(forest, longer), sum / 21.0);
    }
    CHECK(predict_rows(forest, {}).empty());

    // A short row fails at the first tree, in order, whose path reads past it;
    // predict_rows reports the first failing row.
    Rows rows = {probe.x[0], {}, {0.5}};
    std::string expected;
    try {
        predict_row(forest, rows[1]);
    } catch (const FatalError& e) {
        expected = e.what();
    }
    // The first tree's root is the first split read, so the message names that root's feature.
    CHECK(expected ==
          "index out of bounds: the len is 0 but the index is " + std::to_string(forest.trees[0].feature(0)));
    CHECK_THROWS_MSG(predict_rows(forest, rows), FatalError, expected);
    // A short row passes where no split on its paths reads past it.
    const ForestModel leaves = fit_forest(t.x, t.y, 4, 0, 4, 0, 8);
    CHECK(!std::isnan(predict_row(leaves, std::vector<double>{})));
}

// The failure of the sequential fit: trees grown in index order, the first
// failure ends it; "" when every tree grows.
std::string sequential_fit_failure(const Rows& x, const std::vector<double>& y, std::uint64_t n_trees,
                                   const TreeParams& params, std::uint64_t seed) {
    for (std::uint64_t t = 0; t < n_trees; ++t) {
        // Each tree gets its own stream from stream_seed(seed, t), with its sample drawn over
        // x.size() rows, exactly as the fit does.
        RandomStream stream = RandomStream::from_seed(stream_seed(seed, t));
        const std::vector<std::uint64_t> sample = bootstrap_sample(stream, x.size());
        try {
            grow_tree(x, y, sample, params, stream);
        } catch (const FatalError& e) {
            return e.what();
        }
    }
    return "";
}

// Only FatalError is caught and its message returned; any other exception propagates. An empty
// string means the call succeeded.
std::string failure_message(const std::function<void()>& call) {
    try {
        call();
    } catch (const FatalError& e) {
        return e.what();
    }
    return "";
}

TEST_CASE("forests and predictions are the same on every pool size") {
    const Table t = descriptor_table(300, 6, 21);
    const Table probe = descriptor_table(5000, 6, 22);
    std::vector<double> matrix;
    for (const Row& row : probe.x) matrix.insert(matrix.end(), row.begin(), row.end());
    // The probe rows are appended in order, so the matrix is row-major with 6 values per row.
    // dense views it without copying.
    const RowTable dense(matrix.data(), probe.x.size(), 6);

    // The sequential fit and per-row prediction serve as the reference for every pool size.
    const ForestModel reference = fit_forest(t.x, t.y, 21, 6, 2, 0, 5);
    std::vector<double> expected;
    for (const Row& row : probe.x) expected.push_back(predict_row(reference, row));
    for (unsigned threads : {1u, 2u, 3u}) {
        WorkerPool pool(threads);
        const ForestModel forest = fit_forest_on(pool, t.x, t.y, 21, 6, 2, 0, 5);
        CHECK(same_forest(forest, reference));
        const std::vector<double> from_rows = predict_rows_on(pool, forest, probe.x);
        const std::vector<double> from_matrix = predict_rows_on(pool, forest, dense);
        bool same = from_rows.size() == expected.size() && from_matrix.size() == expected.size();
        for (std::size_t r = 0; same && r < expected.size(); ++r)
            same = check::bits(from_rows[r]) == check::bits(expected[r]) &&
                   check::bits(from_matrix[r]) == check::bits(expected[r]);
        CHECK(same);
    }
}

TEST_CASE("a fit on the pool fails with the lowest-numbered failing tree") {
    // Row 7 is short: a node holding it fails when its one candidate feature
    // lies past the row, with a message naming that feature.
    Table t = descriptor_table(40, 10, 31);
    // Row 7 keeps only 3 of its 10 features. A node holding it can therefore fail when its one
    // candidate feature has index 3 or more.
    t.x[7].resize(3);
    const TreeParams params{.max_depth = 8, .min_split = 2, .features_per_split = 1};
    // A seed whose first trees grow, so that later trees fail side by side.
    std::uint64_t seed = 0;
    std::string expected;
    for (; seed < 1000; ++seed) {
        expected = sequential_fit_failure(t.x, t.y, 40, params, seed);
        // Accepts a seed whose first 4 trees grow cleanly but where some tree among the 40 fails.
        // expected holds the message of the lowest-numbered failing tree.
        if (sequential_fit_failure(t.x, t.y, 4, params, seed).empty() && !expected.empty()) break;
    }
    CHECK(seed < 1000);
    for (unsigned threads : {1u, 2u, 3u}) {
        WorkerPool pool(threads);
        // The fit is repeated because the order in which the workers finish can differ between
        // runs, yet the reported message must not change.
        for (int repeat = 0; repeat < 5; ++repeat)
            CHECK(failure_message([&] { fit_forest_on(pool, t.x, t.y, 40, 8, 2, 1, seed); }) == expected);
    }
    CHECK(failure_message([&] { fit_forest(t.x, t.y, 40, 8, 2, 1, seed); }) == expected);
}

TEST_CASE("prediction on the pool fails with the first failing row") {
    const Table t = descriptor_table(300, 6, 41);
    const ForestModel forest = fit_forest(t.x, t.y, 21, 6, 2, 0, 5);
    Table probe = descriptor_table(5000, 6, 42);
    // Two short rows with different messages, the second in a later unit.
    probe.x[1530].clear();
    probe.x[1540].resize(1);
    probe.x[4000].resize(2);
    const std::string first = failure_message([&] { predict_row(forest, probe.x[1530]); });
    CHECK(first == "index out of bounds: the len is 0 but the index is " + std::to_string(forest.trees[0].feature(0)));
    // Row 1540 must give a different message, so that reporting it instead of row 1530 would be
    // caught.
    CHECK(failure_message([&] { predict_row(forest, probe.x[1540]); }) != first);
    for (unsigned threads : {1u, 2u, 3u}) {
        WorkerPool pool(threads);
        for (int repeat = 0; repeat < 5; ++repeat)
            CHECK(failure_message([&] { predict_rows_on(pool, forest, probe.x); }) == first);
    }
}

CHECK_MAIN()
