// The forest kernels with and without their in-tree interruption checks:
// built twice by bench_forest_checks.py (once with VESKO_FOREST_UNCHECKED),
// timed and counted by callgrind. One mode a run, so that a count holds
// nothing else:
//   fit       200 trees of depth 8 on 2000 x 20 (a one-thread pool)
//   fit_one   one tree of depth 40 on 100,000 x 20 (the calling thread)
//   predict   predict_rows of 100,000 rows on that 200-tree forest (one thread)
//   deep      predict_rows of 2,000 rows on a chain tree 20,000 splits deep

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "ensemble/worker_pool.hpp"
#include "forest/forest.hpp"

using namespace vesko;

namespace {

struct Table {
    Rows x;
    std::vector<double> y;
};

Table friedman_like(std::size_t n_rows, std::size_t n_features, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::normal_distribution<double> z(0.0, 1.0);
    Table t;
    for (std::size_t r = 0; r < n_rows; ++r) {
        Row row(n_features);
        for (auto& v : row) v = u(rng);
        t.y.push_back(10.0 * std::sin(3.14159 * row[0] * row[1]) + 20.0 * (row[2] - 0.5) * (row[2] - 0.5) +
                      10.0 * row[3] + 5.0 * row[4] + z(rng));
        t.x.push_back(row);
    }
    return t;
}

ForestModel chain(std::uint64_t depth) {
    ForestModel forest;
    forest.n_features = 1;
    Tree tree;
    for (std::uint64_t d = 0; d < depth; ++d) {
        tree.nodes.push_back(Node{-1.0, 0.0, 0, 2});
        tree.nodes.push_back(Node{std::numeric_limits<double>::quiet_NaN(), 1.0, 0, 0});
    }
    tree.nodes.push_back(Node{std::numeric_limits<double>::quiet_NaN(), 7.0, 0, 0});
    tree.depth = depth;
    tree.feature_span = 1;
    lay_out_for_walks(tree);
    forest.trees.push_back(std::move(tree));
    return forest;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "fit";
    WorkerPool pool(1);
    const auto start = std::chrono::steady_clock::now();
    double check = 0.0;
    if (mode == "fit" || mode == "predict") {
        static const Table train = friedman_like(2000, 20, 1);
        if (mode == "fit") {
            check = fit_forest_on(pool, train.x, train.y, 200, 8, 4, 0, 0).trees[7].nodes[0].threshold;
        } else {
            const ForestModel forest = fit_forest_on(pool, train.x, train.y, 200, 8, 4, 0, 0);
            const Table probe = friedman_like(100000, 20, 2);
            const auto timed = std::chrono::steady_clock::now();
            check = predict_rows_on(pool, forest, probe.x)[99];
            std::printf("%.6f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - timed).count());
            std::fprintf(stderr, "%g\n", check);
            return 0;
        }
    } else if (mode == "fit_one") {
        const Table train = friedman_like(100000, 20, 3);
        const auto timed = std::chrono::steady_clock::now();
        check = fit_forest(train.x, train.y, 1, 40, 2, 0, 0).trees[0].nodes.size();
        std::printf("%.6f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - timed).count());
        std::fprintf(stderr, "%g\n", check);
        return 0;
    } else if (mode == "deep") {
        const ForestModel forest = chain(20000);
        const Rows rows(2000, Row{0.0});
        check = predict_rows_on(pool, forest, rows)[5];
    } else {
        std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
        return 2;
    }
    std::printf("%.6f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    std::fprintf(stderr, "%g\n", check);
    return 0;
}
