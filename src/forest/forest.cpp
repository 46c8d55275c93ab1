#include "forest/forest.hpp"

#include <algorithm>
#include <atomic>
#include <new>
#include <stdexcept>

#include "core/decimal.hpp"
#include "core/fatal_error.hpp"
#include "core/interruption.hpp"
#include "core/messages.hpp"
#include "core/physical_memory.hpp"
#include "ensemble/unit_loop.hpp"
#include "ensemble/worker_pool.hpp"
#include "forest/forest_memory.hpp"
#include "forest/training_view.hpp"
#include "forest/tree_growth.hpp"

namespace vesko {

std::vector<std::uint64_t> bootstrap_sample(RandomStream& stream, std::uint64_t n_rows) {
    std::vector<std::uint64_t> sample(n_rows);
    for (std::uint64_t& index : sample) index = stream.uniform_index(n_rows);
    return sample;
}

namespace {

// With a pool (null only when there is at most one tree to grow), the trees
// grow side by side.
ForestModel fit_on(WorkerPool* pool, const Rows& x, const std::vector<double>& y, std::uint64_t n_trees,
                   std::uint64_t max_depth, std::uint64_t min_split, std::uint64_t mtry, std::uint64_t seed) {
    const std::uint64_t n_rows = x.size();
    ForestModel forest;
    forest.n_features = n_rows == 0 ? 0 : x[0].size();
    const TreeParams params{.max_depth = max_depth,
                            .min_split = min_split,
                            .features_per_split = mtry == 0 ? forest.n_features : std::min(mtry, forest.n_features)};
    try {
        forest.trees.reserve(n_trees);
    } catch (const std::length_error&) {
        throw std::bad_alloc();
    }
    if (n_trees == 0) return forest;
    // A forest that cannot fit the memory left is refused before it fills the
    // machine: at once when its trees cannot fit even as single leaves, and
    // as soon as the trees grown so far take more than there was.
    const std::uint64_t available = available_memory_bytes();
    const unsigned __int128 least = forest_bytes_at_least(n_trees);
    if (least > available) throw MemoryRefused(message::forest_too_many_trees(n_trees, decimal(least), available));
    std::atomic<std::uint64_t> grown_bytes{0};
    forest.trees.resize(n_trees);

    const TrainingView view(x, y);
    // Each tree lands in its own slot, whichever worker grows it.
    const auto grow = [&](std::uint64_t t) {
        interruption_point();
        RandomStream stream = item_stream(seed, t);
        const std::vector<std::uint64_t> sample = bootstrap_sample(stream, n_rows);
        forest.trees[t] = grow_tree_on(view, sample, params, stream);
        const std::uint64_t bytes = tree_bytes(forest.trees[t]);
        if (grown_bytes.fetch_add(bytes, std::memory_order_relaxed) + bytes > available) {
            throw MemoryRefused(message::forest_outgrew_memory(n_trees, available));
        }
    };
    if (n_trees == 1 || pool == nullptr) {
        for (std::uint64_t t = 0; t < n_trees; ++t) grow(t);
    } else {
        for_each_unit(*pool, n_trees, grow);
    }
    return forest;
}

}  // namespace

ForestModel fit_forest_on(WorkerPool& pool, const Rows& x, const std::vector<double>& y, std::uint64_t n_trees,
                          std::uint64_t max_depth, std::uint64_t min_split, std::uint64_t mtry, std::uint64_t seed) {
    return fit_on(&pool, x, y, n_trees, max_depth, min_split, mtry, seed);
}

ForestModel fit_forest(const Rows& x, const std::vector<double>& y, std::uint64_t n_trees, std::uint64_t max_depth,
                       std::uint64_t min_split, std::uint64_t mtry, std::uint64_t seed) {
    // A single tree has nothing to share out: no need to start the pool.
    WorkerPool* pool = n_trees < 2 ? nullptr : &WorkerPool::process_pool();
    return fit_on(pool, x, y, n_trees, max_depth, min_split, mtry, seed);
}

}  // namespace vesko
