// Per-tree predictions, impurity importances and out-of-bag predictions: the
// same bits on every pool size, per-tree values that sum to the forest's
// prediction, and replays that refuse rows, targets or seeds of another fit.

#include <random>
#include <vector>

#include "check.hpp"
#include "ensemble/worker_pool.hpp"
#include "forest/bootstrap_replay.hpp"
#include "forest/forest.hpp"
#include "forest/forest_insights.hpp"

using namespace vesko;

namespace {

struct Table {
    // The same values are kept row-major in x for RowTable and as Rows for fitting.
    std::vector<double> x;  // row-major
    std::size_t width;
    Rows rows;
    std::vector<double> y;
};

Table table(std::size_t n_rows, std::size_t width, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Table t{{}, width, {}, {}};
    for (std::size_t r = 0; r < n_rows; ++r) {
        Row row(width);
        for (auto& v : row) v = u(rng);
        t.x.insert(t.x.end(), row.begin(), row.end());
        // Reads columns 0 to 2, so width must be at least 3. The second draw of u adds noise after
        // the row's own draws.
        t.y.push_back(2.0 * row[0] - row[1] * row[2] + 0.1 * u(rng));
        t.rows.push_back(row);
    }
    return t;
}

std::vector<std::uint64_t> all_bits(const std::vector<double>& values) {
    std::vector<std::uint64_t> out;
    for (double v : values) out.push_back(check::bits(v));
    return out;
}

}  // namespace

TEST_CASE("per-tree values sum to the forest's prediction on every pool") {
    const Table t = table(700, 4, 1);
    for (std::uint64_t depth : {3u, 8u, 13u}) {
        WorkerPool fit_pool(2);
        // 45 trees, min_split 2, mtry 0, and the depth reused as the seed.
        const ForestModel forest = fit_forest_on(fit_pool, t.rows, t.y, 45, depth, 2, 0, depth);
        const RowTable rows(t.x.data(), 700, 4);
        const std::vector<double> expected = predict_rows_on(fit_pool, forest, rows);
        for (unsigned threads : {1u, 2u, 3u}) {
            WorkerPool pool(threads);
            // The values are laid out row-major by tree: row r, tree k sits at r * 45 + k.
            std::vector<double> values(700 * 45);
            tree_predictions_on(pool, forest, rows, values.data());
            std::vector<double> sums;
            for (std::size_t r = 0; r < 700; ++r) {
                // The sum starts at -0.0 and is divided by 45 so that its bits can equal
                // predict_rows_on's, on pools of 1, 2 and 3 threads.
                double sum = -0.0;
                for (std::size_t k = 0; k < 45; ++k) sum += values[r * 45 + k];
                sums.push_back(sum / 45.0);
            }
            CHECK(all_bits(sums) == all_bits(expected));
        }
    }
}

TEST_CASE("importances and out-of-bag predictions do not depend on the pool") {
    const Table t = table(300, 5, 2);
    WorkerPool fit_pool(2);
    const ForestModel forest = fit_forest_on(fit_pool, t.rows, t.y, 30, 6, 2, 3, 17);
    const RowTable rows(t.x.data(), 300, 5);
    WorkerPool one(1);
    // Seed 17 is the fit's seed, so the bootstrap replay matches the fit.
    const std::vector<double> importances = impurity_importances_on(one, forest, rows, t.y, 17);
    const std::vector<double> oob = oob_predictions_on(one, forest, rows, t.y, 17);
    double total = 0.0;
    for (double v : importances) total += v;
    // The importances are normalized, summing to 1 within 1e-12.
    CHECK(std::abs(total - 1.0) < 1e-12);
    for (unsigned threads : {2u, 3u}) {
        WorkerPool pool(threads);
        CHECK(all_bits(impurity_importances_on(pool, forest, rows, t.y, 17)) == all_bits(importances));
        CHECK(all_bits(oob_predictions_on(pool, forest, rows, t.y, 17)) == all_bits(oob));
    }
}

TEST_CASE("a replay with another seed or other targets is refused") {
    const Table t = table(200, 3, 3);
    const ForestModel forest = fit_forest(t.rows, t.y, 6, 5, 2, 0, 4);
    const RowTable rows(t.x.data(), 200, 3);
    std::vector<double> other = t.y;
    // One target changed by 0.5 must be enough for the replay to refuse.
    other[11] += 0.5;
    bool refused_seed = false;
    bool refused_targets = false;
    try {
        // The forest was fitted with seed 4, so seed 5 must be refused.
        impurity_importances(forest, rows, t.y, 5);
    } catch (const ReplayMismatch&) {
        refused_seed = true;
    }
    try {
        oob_predictions(forest, rows, other, 4);
    } catch (const ReplayMismatch&) {
        refused_targets = true;
    }
    CHECK(refused_seed);
    CHECK(refused_targets);
}

CHECK_MAIN()
