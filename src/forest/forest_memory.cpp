/*
 * Estimates the bytes a forest's trees take, counting each non-empty list's capacity plus a fixed
 * allocator header. Loading and fitting use these figures to refuse a forest before it is built.
 */
#include "forest/forest_memory.hpp"

namespace vesko {
namespace {

// The header the allocator puts before each block, rounded up.
constexpr std::uint64_t ALLOCATION_OVERHEAD = 16;
constexpr std::uint64_t LISTS_PER_TREE = 3;  // nodes, walk tests, walk leaves

}  // namespace

std::uint64_t tree_bytes(const Tree& tree) {
    std::uint64_t bytes = sizeof(Tree);
    // Capacity is counted rather than size, and an empty list adds no header.
    if (tree.nodes.capacity() != 0) bytes += ALLOCATION_OVERHEAD + tree.nodes.capacity() * sizeof(Node);
    if (tree.walk.capacity() != 0) bytes += ALLOCATION_OVERHEAD + tree.walk.capacity() * sizeof(WalkNode);
    if (tree.walk_leaves.capacity() != 0) bytes += ALLOCATION_OVERHEAD + tree.walk_leaves.capacity() * sizeof(double);
    return bytes;
}

unsigned __int128 forest_bytes_at_most(std::uint64_t n_trees, std::uint64_t n_nodes) {
    using Wide = unsigned __int128;
    // The 128-bit products cannot overflow. Each node counts twice: once in nodes and once for a
    // walk copy no larger than them.
    return Wide{n_trees} * (sizeof(Tree) + LISTS_PER_TREE * ALLOCATION_OVERHEAD) + Wide{n_nodes} * 2 * sizeof(Node);
}

unsigned __int128 forest_bytes_at_least(std::uint64_t n_trees) {
    return static_cast<unsigned __int128>(n_trees) * (sizeof(Tree) + ALLOCATION_OVERHEAD + sizeof(Node));
}

}  // namespace vesko
