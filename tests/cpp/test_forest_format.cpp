// Saved forests: the layout word for word, round trips of fitted forests that
// keep every bit (walk copies included), the refusal of every malformed byte
// string with its message, and fuzzing: cut, damaged and forged byte strings
// are refused or load into forests whose walks stay inside their trees.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "check.hpp"
#include "core/checksum.hpp"
#include "forest/forest.hpp"
#include "forest/forest_format.hpp"

using namespace vesko;

// Each argument is evaluated once into a string, and on a mismatch both texts are reported in
// quotes, so a wrong refusal message shows in full.
#define CHECK_TEXT(a, b)                                                                                         \
    do {                                                                                                         \
        const std::string check_a_ = (a);                                                                        \
        const std::string check_b_ = (b);                                                                        \
        if (check_a_ != check_b_) check::report(__FILE__, __LINE__, "'" + check_a_ + "' != '" + check_b_ + "'"); \
    } while (0)

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

using Bytes = std::vector<std::byte>;
// One node as saved: right offset, feature, threshold or value bits.
using Words = std::array<std::uint64_t, 3>;

std::uint64_t bits(double value) { return check::bits(value); }

// The buffer is sized by saved_forest_size before save_forest writes into it.
Bytes save(const ForestModel& forest) {
    Bytes out(saved_forest_size(forest));
    save_forest(forest, out);
    return out;
}

// Reads the i-th little-endian 64-bit word, which starts at byte 8 * i.
std::uint64_t word_at(const Bytes& bytes, std::size_t i) { return load_le64(bytes.data() + 8 * i); }

// The saved form of hand-made trees, with its length and checksum made right
// (so that only the rule under test is broken).
Bytes saved_words(std::uint64_t n_features, const std::vector<std::vector<Words>>& trees,
                  std::uint64_t version = FOREST_FORMAT_VERSION) {
    // Header slots: signature (slot 0, filled in below), version, total length (slot 2, filled in
    // below), feature count and tree count. One node count per tree follows, then three words per
    // node, then the checksum word.
    std::vector<std::uint64_t> words = {0, version, 0, n_features, trees.size()};
    for (const auto& tree : trees) words.push_back(tree.size());
    for (const auto& tree : trees)
        for (const Words& node : tree) words.insert(words.end(), node.begin(), node.end());
    // The extra 8 bytes hold the checksum. For the worked forest: 5 + 2 + 3 * 8 = 31 words, so 256
    // bytes.
    Bytes bytes(8 * words.size() + 8);
    for (std::size_t i = 0; i < words.size(); ++i) store_le64(bytes.data() + 8 * i, words[i]);
    // The signature overwrites word 0 only after the store loop, which wrote 0 there.
    std::memcpy(bytes.data(), FOREST_SIGNATURE, 8);
    // The declared length counts the checksum word too, so it equals the full byte count.
    store_le64(bytes.data() + 16, bytes.size());
    // The checksum covers every byte before it, the header included.
    store_le64(bytes.data() + bytes.size() - 8, xxh64(std::span<const std::byte>(bytes).first(bytes.size() - 8)));
    return bytes;
}

// Makes the checksum right again after the bytes were changed.
void reseal(Bytes& bytes) {
    // Everything but the last word is hashed. Tests call this after editing counts or nodes, so
    // that the load fails on the structural rule under test rather than on the checksum.
    const std::size_t body = bytes.size() - 8;
    store_le64(bytes.data() + body, xxh64(std::span<const std::byte>(bytes).first(body)));
}

// A right offset counts from the split's own index. Offset 4 at node 0 gives right(0) == 4, and
// offset 2 at node 4 gives right(4) == 6.
Words split(std::uint64_t feature, double threshold, std::uint64_t right_offset) {
    return {right_offset, feature, bits(threshold)};
}
// A right offset of 0 marks a leaf. The feature word must be 0 too, or the load refuses it with "a
// leaf with a feature".
Words leaf(double value) { return {0, 0, bits(value)}; }

// Returns the ForestFormatError message, or the marker "(loaded)" when the load succeeds. Any
// other exception type propagates out of the test.
std::string refusal(const Bytes& bytes) {
    try {
        load_forest(bytes);
    } catch (const ForestFormatError& e) {
        return e.what();
    }
    return "(loaded)";
}

std::string malformed(const std::string& what) { return "a malformed saved vesko.Forest: " + what; }

// Compares by bit patterns, so -0.0 and NaN leaves must match exactly. The derived fields (depth,
// feature_span, walk copies) are compared too, so loading must rebuild them exactly as fitting
// built them.
bool same_trees(const ForestModel& a, const ForestModel& b) {
    if (a.n_features != b.n_features || a.trees.size() != b.trees.size()) return false;
    for (std::size_t t = 0; t < a.trees.size(); ++t) {
        const Tree& u = a.trees[t];
        const Tree& v = b.trees[t];
        if (u.nodes.size() != v.nodes.size() || u.depth != v.depth || u.feature_span != v.feature_span ||
            u.walk.size() != v.walk.size() || u.walk_leaves.size() != v.walk_leaves.size())
            return false;
        for (std::size_t p = 0; p < u.nodes.size(); ++p) {
            const Node& m = u.nodes[p];
            const Node& n = v.nodes[p];
            if (bits(m.threshold) != bits(n.threshold) || bits(m.value) != bits(n.value) || m.feature != n.feature ||
                m.right_offset != n.right_offset)
                return false;
        }
        for (std::size_t i = 0; i < u.walk.size(); ++i)
            if (bits(u.walk[i].threshold) != bits(v.walk[i].threshold) || u.walk[i].feature != v.walk[i].feature)
                return false;
        for (std::size_t i = 0; i < u.walk_leaves.size(); ++i)
            if (bits(u.walk_leaves[i]) != bits(v.walk_leaves[i])) return false;
    }
    return true;
}

Rows random_rows(std::size_t n_rows, std::size_t width, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // A width of 0 gives empty rows, which the no-features case relies on.
    Rows rows(n_rows, Row(width));
    for (Row& row : rows)
        for (double& v : row) v = u(rng);
    return rows;
}

std::vector<double> targets(const Rows& x) {
    std::vector<double> y;
    // An empty row gets 1.0. Otherwise the target is 3 * x0 - x_last * x0, so x0 = 0.5 with x_last
    // = 1 gives 1.0.
    for (const Row& row : x) y.push_back(row.empty() ? 1.0 : 3.0 * row[0] - row[row.size() - 1] * row[0]);
    return y;
}

// A forest read back from a byte string predicts through its fast walks
// (the complete-tree copies included) exactly as through the checked node
// walk, for rows as wide as its splits read, NaN rows and the rows given.
void check_walks_agree(const ForestModel& forest, const Rows& extra = {}) {
    std::uint64_t width = 0;
    // The widest feature_span over all trees gives rows long enough for every split's feature.
    for (const Tree& tree : forest.trees) width = std::max(width, tree.feature_span);
    Rows rows = random_rows(20, width, 99);
    // An all-NaN row drives every split down its NaN route.
    rows.push_back(Row(width, NaN));
    rows.insert(rows.end(), extra.begin(), extra.end());
    for (const Row& row : rows) {
        // A forest with no trees is skipped, since the average would divide by zero.
        if (forest.trees.empty()) continue;
        // Starting from -0.0 keeps a sum of -0.0 leaves at -0.0; a start of 0.0 would turn it into
        // +0.0 and break the bitwise check.
        double slow = -0.0;
        for (const Tree& tree : forest.trees) slow += predict_tree(tree, row);
        slow /= static_cast<double>(forest.trees.size());
        CHECK_BITS(predict_row(forest, row), slow);
    }
    // The batch path must give, row by row, the same bits as predict_row.
    if (!rows.empty()) {
        const std::vector<double> many = predict_rows(forest, rows);
        for (std::size_t r = 0; r < rows.size(); ++r) CHECK_BITS(many[r], predict_row(forest, rows[r]));
    }
}

}  // namespace

TEST_CASE("the saved form is laid out word for word") {
    // The worked tree of one feature, then a single leaf.
    const Bytes saved = saved_words(
        1, {{split(0, 2.5, 4), split(0, 1.5, 2), leaf(1.0), leaf(1.0), split(0, 3.5, 2), leaf(5.0), leaf(7.0)},
            {leaf(-0.0)}});
    CHECK(std::memcmp(saved.data(), "VESKOFST", 8) == 0);
    CHECK_EQ(word_at(saved, 1), 1u);            // version
    CHECK_EQ(word_at(saved, 2), saved.size());  // length
    // 5 header words, 2 node counts and 8 nodes of 3 words each, plus the checksum: 256 bytes.
    CHECK_EQ(saved.size(), 8u * (5 + 2 + 3 * 8) + 8);
    const ForestModel forest = load_forest(saved);
    // Saving the loaded forest must reproduce the input byte for byte.
    CHECK(save(forest) == saved);
    CHECK_EQ(forest.n_features, 1u);
    CHECK_EQ(forest.trees.size(), 2u);
    const Tree& tree = forest.trees[0];
    // Depth counts edges: root, then split, then leaf gives 2. A lone leaf gives 0.
    CHECK_EQ(tree.depth, 2u);
    CHECK_EQ(tree.feature_span, 1u);
    CHECK_EQ(tree.right(0), 4u);
    CHECK_EQ(tree.right(4), 6u);
    CHECK(tree.is_leaf(6) && tree.leaf_value(6) == 7.0);
    // On a leaf threshold() reads NaN, and on a split the stored value is 0.0.
    CHECK(std::isnan(tree.threshold(2)) && tree.nodes[1].value == 0.0);
    CHECK_BITS(forest.trees[1].leaf_value(0), -0.0);
    CHECK_EQ(forest.trees[1].depth, 0u);
    CHECK_EQ(forest.trees[1].feature_span, 0u);
    // (1.0 + -0.0) / 2 for 2.5, (7.0 + -0.0) / 2 for NaN.
    CHECK_BITS(predict_row(forest, Row{2.5}), 0.5);
    CHECK_BITS(predict_row(forest, Row{NaN}), 3.5);
}

TEST_CASE("fitted forests come back node for node, walk copies included") {
    const Rows x = random_rows(300, 5, 1);
    const std::vector<double> y = targets(x);
    struct Case {
        Rows x;
        std::vector<double> y;
        std::uint64_t n_trees, max_depth, min_split, mtry;
    };
    std::vector<Case> cases = {
        {x, y, 12, 8, 4, 0},                                        // shallow: every tree has a complete-tree copy
        {x, y, 9, 16, 2, 2},                                        // deeper than the copies go
        {x, y, 0, 8, 4, 0},                                         // no trees
        {x, y, 5, 0, 4, 0},                                         // single leaves
        {{}, {}, 4, 8, 4, 0},                                       // no rows: NaN leaves
        {Rows(6, Row{}), std::vector<double>(6, 2.0), 3, 8, 1, 0},  // no features
    };
    Rows with_infinities = random_rows(60, 3, 2);
    // Every 7th row gets an infinity in column 1, with the sign alternating: r = 0 gets -INF and r
    // = 7 gets INF.
    for (std::size_t r = 0; r < with_infinities.size(); r += 7) with_infinities[r][1] = (r % 2) ? INF : -INF;
    std::vector<double> y_inf = targets(with_infinities);
    y_inf[3] = INF;
    y_inf[10] = NaN;
    cases.push_back({with_infinities, y_inf, 6, 10, 2, 0});
    for (const Case& c : cases) {
        // The arguments are n_trees, max_depth, min_split, mtry, and seed 11.
        const ForestModel fitted = fit_forest(c.x, c.y, c.n_trees, c.max_depth, c.min_split, c.mtry, 11);
        const Bytes saved = save(fitted);
        const ForestModel loaded = load_forest(saved);
        CHECK(same_trees(fitted, loaded));
        CHECK(save(loaded) == saved);
        // The training rows are passed as extra rows, so the infinities in them also go through
        // both walks.
        check_walks_agree(loaded, c.x);
        for (const Row& row : random_rows(30, fitted.n_features, 3))
            CHECK_BITS(predict_row(loaded, row), predict_row(fitted, row));
    }
}

TEST_CASE("leaf values of any kind and infinite thresholds are kept bit for bit") {
    const double payload_nan = std::bit_cast<double>(0x7FF800000000BEEFULL);
    const Bytes saved = saved_words(3,
                                    {{split(2, -INF, 2), leaf(payload_nan), split(0, INF, 2), leaf(-INF), leaf(INF)}});
    const ForestModel forest = load_forest(saved);
    CHECK(save(forest) == saved);
    // -INF <= -INF goes left to leaf 1, whose bits must come back unchanged.
    CHECK_EQ(bits(predict_row(forest, Row{0.0, 0.0, -INF})), bits(payload_nan));
    // 0 > -INF goes right, then 1.0 <= INF goes left to -INF. Below, a NaN at feature 0 goes right
    // to INF.
    CHECK_BITS(predict_row(forest, Row{1.0, 0.0, 0.0}), -INF);
    CHECK_BITS(predict_row(forest, Row{NaN, 0.0, 0.0}), INF);
    check_walks_agree(forest);
}

TEST_CASE("a deep chain loads without recursion and walks to its end") {
    // Each split sends entries <= its depth left, to a leaf holding the depth.
    const std::uint64_t depth = 50000;
    std::vector<Words> chain;
    for (std::uint64_t d = 0; d < depth; ++d) {
        // Split d sits at node 2d. Offset 2 makes its right child the next split, and its left
        // child is the leaf at 2d + 1.
        chain.push_back(split(0, static_cast<double>(d), 2));
        chain.push_back(leaf(static_cast<double>(d)));
    }
    chain.push_back(leaf(-1.0));
    const ForestModel forest = load_forest(saved_words(1, {chain}));
    CHECK_EQ(forest.trees[0].depth, depth);
    // A tree this deep gets no fast walk copy, so predictions use only the node walk.
    CHECK(forest.trees[0].walk.empty());
    // 12345.5 exceeds every threshold up to 12345, and the first threshold above it, 12346, sends
    // it left to the leaf 12346.
    CHECK_BITS(predict_row(forest, Row{12345.5}), 12346.0);
    // 1e9 passes every split to the right and reaches the final leaf, -1.0.
    CHECK_BITS(predict_row(forest, Row{1e9}), -1.0);
    check_walks_agree(forest);
}

TEST_CASE("byte strings that are not whole saved forests are refused, with what is wrong") {
    // 5 header words, 1 node count, 9 node words and the checksum make 128 bytes. 48 bytes is a
    // header plus checksum with no trees.
    const Bytes good = saved_words(2, {{split(1, 0.5, 2), leaf(1.0), leaf(2.0)}});
    CHECK(refusal(good) == "(loaded)");
    // Inputs shorter than 48 bytes are reported as cut short; this holds even for the empty input,
    // which has no signature to read.
    CHECK_TEXT(refusal(Bytes{}), "a saved vesko.Forest cut short: 0 bytes, fewer than the 48 of the smallest forest");
    Bytes foreign = good;
    // Byte 3 lies inside the signature, and the length stays right.
    foreign[3] = std::byte{'x'};
    CHECK_TEXT(refusal(foreign), std::string("not a saved vesko.Forest: the data does not begin with its signature"));
    CHECK_TEXT(refusal(Bytes(good.begin(), good.begin() + 5)),
               std::string("a saved vesko.Forest cut short: 5 bytes, fewer than the 48 of the smallest forest"));
    CHECK_TEXT(refusal(Bytes(good.begin(), good.begin() + 40)),
               std::string("a saved vesko.Forest cut short: 40 bytes, fewer than the 48 of the smallest forest"));
    // The version is refused even for an otherwise well-formed forest with no trees.
    CHECK_TEXT(refusal(saved_words(2, {}, 2)),
               std::string("a saved vesko.Forest of format version 2, which this vesko_tools cannot read (it reads "
                           "version 1)"));
    CHECK_TEXT(refusal(Bytes(good.begin(), good.end() - 1)),
               std::string("a saved vesko.Forest cut short: 127 bytes of the 128 it declares"));
    Bytes extended = good;
    extended.push_back(std::byte{0});
    CHECK_TEXT(refusal(extended),
               std::string("a saved vesko.Forest with bytes after its end: 129 bytes, but it declares 128"));
    Bytes damaged = good;
    // Byte 70 lies in the node words (bytes 48 to 119). One flipped bit there must be caught by
    // the checksum.
    damaged[70] ^= std::byte{0x10};
    CHECK_TEXT(refusal(damaged), std::string("a damaged saved vesko.Forest: its checksum does not match its contents"));
    Bytes bad_sum = good;
    // Damage to the checksum word itself is reported the same way.
    bad_sum.back() ^= std::byte{1};
    CHECK_TEXT(refusal(bad_sum), std::string("a damaged saved vesko.Forest: its checksum does not match its contents"));
}

TEST_CASE("forged byte strings whose trees could leave their nodes are refused") {
    // Each case has its length and checksum made right, so only the named tree rule can refuse it.
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {saved_words(1, {{leaf(1.0)}, {}}), "tree 1 has no nodes"},
        {saved_words(1, {{leaf(1.0), leaf(2.0)}}), "tree 0 ends at node 0 of its 2"},
        {saved_words(2, {{split(2, 0.5, 2), leaf(1.0), leaf(2.0)}}),
         "tree 0, node 0: a split on feature 2 of a forest of 2 features"},
        {saved_words(0, {{split(0, 0.5, 2), leaf(1.0), leaf(2.0)}}),
         "tree 0, node 0: a split on feature 0 of a forest of 0 features"},
        {saved_words(2, {{split(0, NaN, 2), leaf(1.0), leaf(2.0)}}), "tree 0, node 0: a split with a NaN threshold"},
        {saved_words(2, {{split(0, 0.5, 2), {0, 1, bits(1.0)}, leaf(2.0)}}),
         "tree 0, node 1: a leaf with a feature (1)"},
        {saved_words(2, {{split(0, 0.5, 1), leaf(1.0), leaf(2.0)}}),
         "tree 0, node 0: a right child at offset 1, outside the tree's 3 nodes"},
        {saved_words(2, {{split(0, 0.5, 3), leaf(1.0), leaf(2.0)}}),
         "tree 0, node 0: a right child at offset 3, outside the tree's 3 nodes"},
        {saved_words(2, {{split(0, 0.5, std::numeric_limits<std::uint64_t>::max()), leaf(1.0), leaf(2.0)}}),
         "tree 0, node 0: a right child at offset 18446744073709551615, outside the tree's 3 nodes"},
        // The right child inside the left subtree, or past its end.
        {saved_words(2, {{split(0, 0.5, 2), split(1, 0.5, 2), leaf(1.0), leaf(2.0), leaf(3.0)}}),
         "tree 0, node 0: its right child, node 2, is not the node after its left subtree, node 4"},
        {saved_words(2, {{split(0, 0.5, 3), leaf(1.0), leaf(2.0), leaf(3.0)}}),
         "tree 0, node 0: its right child, node 3, is not the node after its left subtree, node 2"},
        // A split as the last node: its children would lie beyond the tree.
        {saved_words(2, {{split(0, 0.5, 2), leaf(1.0), split(0, 0.5, 2)}}),
         "tree 0, node 2: a right child at offset 2, outside the tree's 3 nodes"},
    };
    // Node 1's left subtree covers nodes 1 to 3, so the root's right child must be node 4, not 2.
    // With a leaf at node 1, it must be node 2, not 3.
    for (const auto& [bytes, what] : cases) CHECK_TEXT(refusal(bytes), malformed(what));

    // Counts that do not match the length.
    Bytes counts = saved_words(1, {{leaf(1.0)}, {leaf(2.0)}});
    // Word 4, the tree count. 112 bytes is 5 + 2 + 6 words plus the checksum.
    store_le64(counts.data() + 32, 1000);  // n_trees
    reseal(counts);
    CHECK_TEXT(refusal(counts), malformed("1000 trees in 112 bytes"));
    counts = saved_words(1, {{leaf(1.0)}, {leaf(2.0)}});
    // Word 5, tree 0's node count. The maximum value must be refused without overflowing the byte
    // arithmetic.
    store_le64(counts.data() + 40, std::numeric_limits<std::uint64_t>::max());  // tree 0's node count
    reseal(counts);
    CHECK_TEXT(refusal(counts), malformed("more nodes than its 112 bytes hold"));
    counts = saved_words(1, {{leaf(1.0)}, {leaf(2.0)}, {leaf(3.0)}});
    // With three trees the string is 144 bytes. Two one-node trees claim 7 + 6 words plus the
    // checksum, 112 bytes, which leaves 32 bytes unclaimed.
    store_le64(counts.data() + 32, 2);  // the third tree's count word and node now lie unclaimed
    reseal(counts);
    CHECK_TEXT(refusal(counts), malformed("32 bytes between its last node and its checksum"));
}

TEST_CASE("cut, damaged and forged byte strings never give a forest that reads outside its arrays") {
    const Rows x = random_rows(80, 4, 5);
    const ForestModel fitted = fit_forest(x, targets(x), 6, 12, 2, 2, 3);
    const Bytes good = save(fitted);
    // Every proper prefix, from 0 bytes up to one byte short, must be refused.
    for (std::size_t n = 0; n < good.size(); ++n) CHECK(refusal(Bytes(good.begin(), good.begin() + n)) != "(loaded)");

    std::mt19937_64 rng(17);
    int loaded = 0;
    for (int trial = 0; trial < 4000; ++trial) {
        Bytes bytes = good;
        const int flips = 1 + static_cast<int>(rng() % 3);
        for (int f = 0; f < flips; ++f) {
            // The bit is chosen among all bits, the checksum word included.
            const std::size_t bit = rng() % (8 * bytes.size());
            bytes[bit / 8] ^= static_cast<std::byte>(1u << (bit % 8));
        }
        // Forgers write small numbers into the counts, offsets and features.
        if (trial % 2 == 1) store_le64(bytes.data() + 8 * (rng() % (bytes.size() / 8)), rng() % 24);
        // As damage, every change is caught by the checksum...
        if (bytes != good) CHECK(refusal(bytes) != "(loaded)");
        // ...and as forgery, a byte string that passes it is either refused
        // or safe to walk (AddressSanitizer watches the walks).
        reseal(bytes);
        try {
            const ForestModel forest = load_forest(bytes);
            ++loaded;
            check_walks_agree(forest);
        } catch (const ForestFormatError&) {}
    }
    // At least one forged string must load, or the walk checks above would never have run.
    CHECK(loaded > 0);
}

CHECK_MAIN()
