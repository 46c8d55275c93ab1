#include "forest/forest.hpp"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "core/interruption.hpp"
#include "forest/training_view.hpp"
#include "forest/tree_growth.hpp"

namespace vesko {

std::vector<std::uint64_t> bootstrap_sample(RandomStream& stream, std::uint64_t n_rows) {
    std::vector<std::uint64_t> sample(n_rows);
    for (std::uint64_t& index : sample) index = stream.uniform_index(n_rows);
    return sample;
}

ForestModel fit_forest(const Rows& x, const std::vector<double>& y, std::uint64_t n_trees,
                       std::uint64_t max_depth, std::uint64_t min_split, std::uint64_t mtry,
                       std::uint64_t seed) {
    const std::uint64_t n_rows = x.size();
    ForestModel forest;
    forest.n_features = n_rows == 0 ? 0 : x[0].size();
    const TreeParams params{max_depth, min_split,
                            mtry == 0 ? forest.n_features : std::min(mtry, forest.n_features)};
    try {
        forest.trees.reserve(n_trees);
    } catch (const std::length_error&) {
        throw std::bad_alloc();
    }
    if (n_trees == 0) return forest;

    const TrainingView view(x, y);
    for (std::uint64_t t = 0; t < n_trees; ++t) {
        interruption_point();
        RandomStream stream = item_stream(seed, t);
        const std::vector<std::uint64_t> sample = bootstrap_sample(stream, n_rows);
        forest.trees.push_back(grow_tree_on(view, sample, params, stream));
    }
    return forest;
}

}  // namespace vesko
