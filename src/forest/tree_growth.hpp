#pragma once
// Tree growth over a prepared training view, so that the trees of one fit
// share a single copy of the columns.

#include <cstdint>
#include <span>

#include "forest/training_view.hpp"
#include "forest/tree.hpp"
#include "rng/random_stream.hpp"

namespace vesko {

Tree grow_tree_on(const TrainingView& view, std::span<const std::uint64_t> samples, const TreeParams& params,
                  RandomStream& stream);

}  // namespace vesko
