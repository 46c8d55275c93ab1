#include "forest/forest_format.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/checksum.hpp"
#include "core/decimal.hpp"
#include "core/fatal_error.hpp"
#include "core/messages.hpp"
#include "core/physical_memory.hpp"
#include "forest/forest_memory.hpp"

namespace vesko {

ForestFormatError::~ForestFormatError() = default;

namespace {

constexpr std::size_t WORD = 8;
constexpr std::size_t NODE_WORDS = 3;
constexpr std::size_t NODE_BYTES = NODE_WORDS * WORD;
// signature, version, length, n_features, n_trees
constexpr std::size_t HEADER_BYTES = 5 * WORD;
constexpr std::size_t CHECKSUM_BYTES = WORD;
constexpr std::size_t SMALLEST_FOREST = HEADER_BYTES + CHECKSUM_BYTES;  // no trees

std::uint64_t double_bits(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

double bits_double(std::uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

class Writer {
public:
    explicit Writer(std::span<std::byte> out) : at_(out.data()) {}
    void word(std::uint64_t value) {
        store_le64(at_, value);
        at_ += WORD;
    }
    void signature() {
        std::memcpy(at_, FOREST_SIGNATURE, WORD);
        at_ += WORD;
    }

private:
    std::byte* at_;
};

// Reads the words of a byte string whose length has been checked.
class Reader {
public:
    explicit Reader(const std::byte* at) : at_(at) {}
    std::uint64_t word() {
        const std::uint64_t value = load_le64(at_);
        at_ += WORD;
        return value;
    }

private:
    const std::byte* at_;
};

[[noreturn]] void malformed(const std::string& what) { throw ForestFormatError(message::saved_forest_malformed(what)); }

std::string at_node(std::uint64_t tree, std::uint64_t node) {
    return "tree " + std::to_string(tree) + ", node " + std::to_string(node) + ": ";
}

// A split whose right child has not been reached yet.
struct PendingRight {
    std::uint64_t split;
    std::uint64_t node;
    std::uint64_t depth;
};

// Reads tree t's n_nodes nodes and checks that they are one tree in pre-order:
// a split's left child is the next node, its right child the node right after
// the whole left subtree, and the root's subtree is every node. So every child
// lies after its parent inside the tree, and a walk from the root ends at a
// leaf within `depth` steps. Split features must be below n_features (a row
// that long is read safely) and split thresholds are numbers, as growth makes
// them; leaf values may be anything growth can give, NaN and infinities too.
Tree read_tree(Reader& reader, std::uint64_t t, std::uint64_t n_nodes, std::uint64_t n_features,
               std::vector<PendingRight>& pending) {
    Tree tree;
    tree.nodes.resize(n_nodes);
    pending.clear();
    std::uint64_t depth = 0;
    for (std::uint64_t p = 0;; ++p) {
        const std::uint64_t right_offset = reader.word();
        const std::uint64_t feature = reader.word();
        const double number = bits_double(reader.word());
        tree.depth = std::max(tree.depth, depth);
        if (right_offset == 0) {
            if (feature != 0) malformed(at_node(t, p) + "a leaf with a feature (" + std::to_string(feature) + ")");
            tree.nodes[p] = Node{std::numeric_limits<double>::quiet_NaN(), number, 0, 0};
            if (pending.empty()) {
                if (p + 1 != n_nodes) {
                    malformed("tree " + std::to_string(t) + " ends at node " + std::to_string(p) + " of its " +
                              std::to_string(n_nodes));
                }
                break;
            }
            const PendingRight right = pending.back();
            pending.pop_back();
            if (right.node != p + 1) {
                malformed(at_node(t, right.split) + "its right child, node " + std::to_string(right.node) +
                          ", is not the node after its left subtree, node " + std::to_string(p + 1));
            }
            depth = right.depth;
            continue;
        }
        if (feature >= n_features) {
            malformed(at_node(t, p) + "a split on feature " + std::to_string(feature) + " of a forest of " +
                      std::to_string(n_features) + " features");
        }
        if (std::isnan(number)) malformed(at_node(t, p) + "a split with a NaN threshold");
        if (right_offset < 2 || right_offset >= n_nodes - p) {
            malformed(at_node(t, p) + "a right child at offset " + std::to_string(right_offset) +
                      ", outside the tree's " + std::to_string(n_nodes) + " nodes");
        }
        tree.nodes[p] = Node{number, 0.0, feature, right_offset};
        tree.feature_span = std::max(tree.feature_span, feature + 1);
        pending.push_back({p, p + right_offset, depth + 1});
        ++depth;
    }
    lay_out_for_walks(tree);
    return tree;
}

}  // namespace

std::size_t saved_forest_size(const ForestModel& forest) {
    std::size_t nodes = 0;
    for (const Tree& tree : forest.trees) nodes += tree.nodes.size();
    return HEADER_BYTES + WORD * forest.trees.size() + NODE_BYTES * nodes + CHECKSUM_BYTES;
}

void save_forest(const ForestModel& forest, std::span<std::byte> out) {
    Writer writer(out);
    writer.signature();
    writer.word(FOREST_FORMAT_VERSION);
    writer.word(out.size());
    writer.word(forest.n_features);
    writer.word(forest.trees.size());
    for (const Tree& tree : forest.trees) writer.word(tree.nodes.size());
    for (const Tree& tree : forest.trees) {
        for (std::uint64_t p = 0; p < tree.nodes.size(); ++p) {
            if (tree.is_leaf(p)) {
                writer.word(0);
                writer.word(0);
                writer.word(double_bits(tree.leaf_value(p)));
            } else {
                writer.word(tree.nodes[p].right_offset);
                writer.word(tree.feature(p));
                writer.word(double_bits(tree.threshold(p)));
            }
        }
    }
    const std::size_t body = out.size() - CHECKSUM_BYTES;
    writer.word(xxh64(out.first(body)));
}

ForestModel load_forest(std::span<const std::byte> data) {
    const std::size_t size = data.size();
    // The signature first: a foreign byte string is not "cut short".
    const std::size_t compared = std::min(size, WORD);
    if (compared != 0 && std::memcmp(data.data(), FOREST_SIGNATURE, compared) != 0) {
        throw ForestFormatError(message::SAVED_FOREST_FOREIGN);
    }
    if (size < 2 * WORD) throw ForestFormatError(message::saved_forest_too_short(size, SMALLEST_FOREST));
    Reader header(data.data() + WORD);
    // A later version may lay out everything after this word differently.
    const std::uint64_t version = header.word();
    if (version != FOREST_FORMAT_VERSION) {
        throw ForestFormatError(message::saved_forest_version(version, FOREST_FORMAT_VERSION));
    }
    if (size < SMALLEST_FOREST) throw ForestFormatError(message::saved_forest_too_short(size, SMALLEST_FOREST));
    const std::uint64_t declared = header.word();
    if (size < declared) throw ForestFormatError(message::saved_forest_truncated(size, declared));
    if (size > declared) throw ForestFormatError(message::saved_forest_extended(size, declared));
    const std::size_t body = size - CHECKSUM_BYTES;
    if (load_le64(data.data() + body) != xxh64(data.first(body))) {
        throw ForestFormatError(message::SAVED_FOREST_DAMAGED);
    }

    // Only a byte string made to pass the checksum gets here: check every
    // count against the length before anything is allocated.
    ForestModel forest;
    forest.n_features = header.word();
    const std::uint64_t n_trees = header.word();
    const std::size_t after_header = body - HEADER_BYTES;
    if (n_trees > after_header / WORD) {
        malformed(std::to_string(n_trees) + " trees in " + std::to_string(size) + " bytes");
    }
    const std::byte* const counts_at = data.data() + HEADER_BYTES;
    const std::size_t node_bytes = after_header - WORD * n_trees;
    std::uint64_t n_nodes = 0;
    Reader counts(counts_at);
    for (std::uint64_t t = 0; t < n_trees; ++t) {
        const std::uint64_t count = counts.word();
        if (count == 0) malformed("tree " + std::to_string(t) + " has no nodes");
        if (count > node_bytes / NODE_BYTES - n_nodes) {
            malformed("more nodes than its " + std::to_string(size) + " bytes hold");
        }
        n_nodes += count;
    }
    if (n_nodes * NODE_BYTES != node_bytes) {
        malformed(std::to_string(node_bytes - n_nodes * NODE_BYTES) + " bytes between its last node and its checksum");
    }

    // Whatever fit can build must read back, so no cap applies here; but a
    // forest that cannot fit the memory left is refused before it fills it.
    const unsigned __int128 needed = forest_bytes_at_most(n_trees, n_nodes);
    const std::uint64_t available = available_memory_bytes();
    if (needed > available) {
        throw MemoryRefused(message::saved_forest_too_large(n_trees, n_nodes, decimal(needed), available));
    }
    forest.trees.reserve(n_trees);
    Reader count_reader(counts_at);
    Reader nodes(counts_at + WORD * n_trees);
    std::vector<PendingRight> pending;
    for (std::uint64_t t = 0; t < n_trees; ++t) {
        forest.trees.push_back(read_tree(nodes, t, count_reader.word(), forest.n_features, pending));
    }
    return forest;
}

}  // namespace vesko
