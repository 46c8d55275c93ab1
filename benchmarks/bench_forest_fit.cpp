// Fit and prediction times of the forest on synthetic descriptor tables, with
// the settings of the Python benchmark (200 trees, max_depth 8, min_split 4,
// every feature at every node).

#include <chrono>
#include <cstdio>
#include <random>

#include "forest/forest.hpp"
#include "forest/threshold_scores.hpp"

using namespace vesko;

namespace {

// Feature rows x and their targets y, index for index.
struct Table {
    Rows x;
    std::vector<double> y;
};

// Every feature is standard normal, and the target uses only features 0 to 3 plus noise of
// deviation 0.1, so n_features must be at least 4. The same seed gives the same table.
Table descriptor_table(std::size_t n_rows, std::size_t n_features, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> z(0.0, 1.0);
    Table t;
    for (std::size_t r = 0; r < n_rows; ++r) {
        Row row(n_features);
        for (auto& v : row) v = z(rng);
        t.y.push_back(1.5 * row[0] - row[1] * row[2] + 0.5 * std::sin(3.0 * row[3]) + 0.1 * z(rng));
        t.x.push_back(row);
    }
    return t;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
    for (auto [n_rows, n_features] : {std::pair<std::size_t, std::size_t>{200, 10}, {2000, 20}}) {
        const Table train = descriptor_table(n_rows, n_features, 1);
        // Each supported ISA is timed in turn; the last one set stays active for the prediction
        // timings below.
        for (const Isa isa : supported_isas()) {
            set_active_isa(isa);
            const auto start = std::chrono::steady_clock::now();
            const ForestModel forest = fit_forest(train.x, train.y, 200, 8, 4, 0, 0);
            std::printf("fit %zux%zu (%s): %.3f s\n", n_rows, n_features, isa_name(isa), seconds_since(start));
        }
        // Refitted outside any timing, under the ISA the loop left active.
        const ForestModel forest = fit_forest(train.x, train.y, 200, 8, 4, 0, 0);
        const Table probe = descriptor_table(100000, n_features, 2);
        auto start = std::chrono::steady_clock::now();
        double sink = 0.0;
        // sink is printed below, so these 20000 single-row calls cannot be dropped; the average is
        // seconds / 20000 * 1e6 microseconds.
        for (int k = 0; k < 20000; ++k) sink += predict_row(forest, probe.x[k]);
        std::printf("predict_row: %.2f us\n", seconds_since(start) / 20000 * 1e6);
        start = std::chrono::steady_clock::now();
        // One batch call over all 100000 probe rows, for comparison with the per-row figure.
        const auto many = predict_rows(forest, probe.x);
        std::printf("predict_rows 100000: %.3f s (%g)\n", seconds_since(start), sink + many[0]);
    }
}
