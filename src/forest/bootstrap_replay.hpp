#pragma once
// The bootstrap samples of a fitted forest, drawn again: tree t of a fit drew
// its sample first from item_stream(seed, t), so the seed, the tree index and
// the row count give it back draw for draw. The forest does not keep its seed
// or its rows, so a replay is checked: routed through its tree in draw order,
// the sample must give every leaf value bit for bit, as growth computed it.
// A replay that does not is refused; that also checks the drawing itself.

#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <vector>

#include "core/exception_type.hpp"
#include "forest/row_table.hpp"
#include "forest/tree.hpp"
#include "forest/work_checkpoint.hpp"

namespace vesko {

// Rows, targets or seed that do not give back a forest's leaves; what() says
// which tree and leaf. Caught by the companion's binding (core/exception_type.hpp).
class VESKO_EXCEPTION_TYPE ReplayMismatch : public std::exception {
public:
    explicit ReplayMismatch(std::string message) : message_(std::move(message)) {}
    ~ReplayMismatch() override;
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// The bootstrap sample that tree `tree` of a fit on n_rows rows with `seed` drew.
std::vector<std::uint64_t> regenerated_sample(std::uint64_t seed, std::uint64_t tree, std::uint64_t n_rows);

// A tree's sample routed through it: the draws reaching each node and the
// sum of their targets in draw order from -0.0, as growth summed them.
struct NodeTallies {
    std::vector<std::uint64_t> count;
    std::vector<double> sum;
};

// Routes `sample` (rows of x, each at least as long as the tree's splits
// read) through the tree into `tallies`, and checks every leaf value; throws
// ReplayMismatch naming tree `index` and `seed` at the first leaf that differs.
void replay_sample(const Tree& tree, std::uint64_t index, std::uint64_t seed, const RowTable& x,
                   std::span<const double> y, std::span<const std::uint64_t> sample, NodeTallies& tallies,
                   WorkCheckpoint& checkpoint);

// The leaf (node index) that a row reaches.
inline std::uint64_t leaf_of(const Tree& tree, const double* row) {
    std::uint64_t p = 0;
    while (!tree.is_leaf(p)) p = row[tree.feature(p)] <= tree.threshold(p) ? tree.left(p) : tree.right(p);
    return p;
}

}  // namespace vesko
