#pragma once
// What a forest costs in memory, for refusing one that cannot fit before the
// machine fills up with it: a loaded forest is checked against its node count
// before any tree is built, a fitted one against its tree count before growth
// and against what its trees take as they grow.

#include <cstdint>

#include "forest/tree.hpp"

namespace vesko {

// Bytes of a tree's own lists, their allocation headers and its slot in the
// forest's list.
std::uint64_t tree_bytes(const Tree& tree);

// The most a forest of n_trees trees holding n_nodes nodes in all can take
// once built (walk copies included): a tree's walk copy is never larger than
// its nodes.
unsigned __int128 forest_bytes_at_most(std::uint64_t n_trees, std::uint64_t n_nodes);

// The least a forest of n_trees trees can take (a single leaf each).
unsigned __int128 forest_bytes_at_least(std::uint64_t n_trees);

}  // namespace vesko
