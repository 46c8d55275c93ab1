// The draws built on the word stream: bounded integers, shuffles, normal
// deviates (Ziggurat), unit vectors, and the two fatal errors.

#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

#include "check.hpp"
#include "core/fatal_error.hpp"
#include "rng/random_stream.hpp"
#include "rng_test_support.hpp"
#include "sha256.hpp"

using vesko::RandomStream;

namespace {

// True when `stream` has consumed exactly `words` 64-bit values of seed `seed`.
bool consumed_u64(RandomStream stream, std::uint64_t seed, std::uint64_t words) {
    // The reference stream is advanced by `words` 64-bit reads from the same seed, and then one
    // more word is read from each stream. Equal words mean `stream` sits at that position. Counts
    // are in 64-bit reads, matching the u64_words_used field of the uniform_index vectors.
    auto reference = RandomStream::from_seed(seed);
    for (std::uint64_t i = 0; i < words; ++i) reference.next_u64();
    return stream.next_u64() == reference.next_u64();
}

// Builds the identity list 0, 1, ..., n-1, so n = 3 gives {0, 1, 2}. After a shuffle the list is
// the permutation itself and compares directly with the stored vectors.
std::vector<std::uint64_t> range(std::size_t n) {
    std::vector<std::uint64_t> items(n);
    std::iota(items.begin(), items.end(), 0);
    return items;
}

// Reads a JSON array of unsigned integers into a vector, in order, for comparison with a shuffled
// list.
std::vector<std::uint64_t> as_list(const json::Value& v) {
    std::vector<std::uint64_t> out;
    for (const auto& x : v.items) out.push_back(x.u64());
    return out;
}

}  // namespace

TEST_CASE("ziggurat tables match the vectors") {
    const auto& z = rng_vectors()["ziggurat"];
    // The bound is inclusive, so both the X and F arrays of the vectors must hold ZIGGURAT_LAYERS
    // + 1 entries.
    for (std::size_t i = 0; i <= vesko::ZIGGURAT_LAYERS; ++i) {
        CHECK_BITS(vesko::ziggurat_tables.x[i], z["X"][i].f64());
        CHECK_BITS(vesko::ziggurat_tables.f[i], z["F"][i].f64());
    }
}

TEST_CASE("normal draws match the vectors") {
    const auto& n = rng_vectors()["normal"];
    struct Case {
        const char* name;
        std::uint64_t seed;
        double mean;
        double sigma;
    };
    const Case cases[] = {{"seed_0", 0, 0.0, 1.0},
                          {"seed_7", 7, 0.0, 1.0},
                          {"seed_11_mean_2.5_sigma_0.3", 11, 2.5, 0.3},
                          {"seed_12_mean_0_sigma_sqrt_0.002", 12, 0.0, std::sqrt(0.002)}};
    // The last case computes its sigma with std::sqrt. This line confirms it has the same bits as
    // the sigma stored with the vectors, so both sides draw with one value.
    CHECK_BITS(std::sqrt(0.002), n["seed_12_mean_0_sigma_sqrt_0.002"]["sigma"].f64());
    for (const auto& c : cases) {
        const auto& entry = n[c.name];
        // A case is either a bare array of draws or an object whose draws sit under "draws", next
        // to other fields such as sigma.
        const auto& draws = entry.kind == json::Value::Kind::Object ? entry["draws"] : entry;
        // Each case starts a fresh stream at its own seed, so draws are compared in order from the
        // first word.
        auto stream = RandomStream::from_seed(c.seed);
        for (const auto& d : draws.items) CHECK_BITS(stream.normal(c.mean, c.sigma), d.f64());
    }
}

TEST_CASE("a long run of normals: digest, tail and wedge draws, every kernel") {
    const auto& run = rng_vectors()["normal_long"];
    // The body ignores the Isa argument and repeats the same run for each call, so every pass must
    // reproduce one digest.
    for_each_isa([&](vesko::Isa) {
        auto stream = RandomStream::from_seed(run["seed"].u64());
        std::vector<double> draws(run["count"].u64());
        for (auto& d : draws) d = stream.normal(0.0, 1.0);
        std::vector<std::uint8_t> bytes(draws.size() * sizeof(double));
        std::memcpy(bytes.data(), draws.data(), bytes.size());  // little-endian machine
        CHECK(sha256::hex_digest(bytes) == run["sha256"].str());
        // Each entry of these lists is a pair [index, value]. draws.at throws when an index is at
        // or past count, instead of reading outside the vector.
        for (const char* key : {"tail_draws", "first_wedge_draws"})
            for (const auto& pair : run[key].items) CHECK_BITS(draws.at(pair[0].u64()), pair[1].f64());
    });
}

TEST_CASE("normal with sigma zero returns the mean and advances the stream") {
    auto stream = RandomStream::from_seed(4);
    auto reference = RandomStream::from_seed(4);
    for (double mean : {1.25, -3.0, 1e300, 0.1}) {
        // Each call must return the mean with unchanged bits, including 1e300 and the inexact 0.1.
        // The reference makes one standard draw per call, so both streams should move in step.
        CHECK_BITS(stream.normal(mean, 0.0), mean);
        reference.normal(0.0, 1.0);
    }
    // Equal next words show that a zero-sigma draw consumes exactly as many words as a normal(0,
    // 1) draw from the same position.
    CHECK_EQ(stream.next_u64(), reference.next_u64());
}

TEST_CASE("unit vectors match the vectors and have length one") {
    const auto& u = rng_vectors()["unit_vector"];
    auto stream = RandomStream::from_seed(u["seed"].u64());
    for (const auto& v : u["vectors"].items) {
        const vesko::Vector3 got = stream.unit_vector();
        CHECK_BITS(got.x, v[0].f64());
        CHECK_BITS(got.y, v[1].f64());
        CHECK_BITS(got.z, v[2].f64());
        // The components must also square-sum to 1 within 1e-15, independently of the stored
        // values.
        CHECK(std::fabs(got.x * got.x + got.y * got.y + got.z * got.z - 1.0) < 1e-15);
    }
}

TEST_CASE("uniform_index draws and words consumed match the vectors") {
    const auto& u = rng_vectors()["uniform_index"];
    const std::uint64_t seed = u["seed"].u64();
    for (const auto& c : u["cases"].items) {
        // Each case restarts the stream, so the consumed count covers only that case's draws with
        // its own bound.
        auto stream = RandomStream::from_seed(seed);
        for (const auto& d : c["draws"].items) CHECK_EQ(stream.uniform_index(c["bound"].u64()), d.u64());
        CHECK(consumed_u64(stream, seed, c["u64_words_used"].u64()));
    }
}

TEST_CASE("uniform_index(1) accepts only words with the top bit clear") {
    auto stream = RandomStream::from_seed(31);
    auto reference = RandomStream::from_seed(31);
    for (int draw = 0; draw < 50; ++draw) {
        CHECK_EQ(stream.uniform_index(1), 0ULL);
        // The reference discards words while bit 63 is set. One draw of bound 1 ends at the first
        // word with that bit clear, so words with top bits 1, 1, 0 make one draw use three words.
        while (reference.next_u64() >> 63) {}
    }
    CHECK_EQ(stream.next_u64(), reference.next_u64());
}

TEST_CASE("an empty range fails the call") {
    auto stream = RandomStream::from_seed(0);
    // A bound of 0 throws FatalError with this message from both the 64-bit and the 32-bit index
    // draw.
    CHECK_THROWS_MSG(stream.uniform_index(0), vesko::FatalError, "cannot sample empty range");
    CHECK_THROWS_MSG(stream.uniform_index32(0), vesko::FatalError, "cannot sample empty range");
}

TEST_CASE("shuffles match the vectors") {
    const auto& s = rng_vectors()["shuffle"];
    const std::uint64_t seed = s["seed"].u64();
    for (const char* key : {"range_10", "range_2"}) {
        auto stream = RandomStream::from_seed(seed);
        // The list length comes from the stored permutation, and each key starts over from the
        // same seed.
        auto items = range(s[key].size());
        stream.shuffle(items);
        CHECK(items == as_list(s[key]));
    }
    // The other two: fresh lists shuffled one after another on one fresh stream each.
    for (const char* key : {"range_2_twelve_times_one_stream", "ranges_3_5_8_16_one_stream"}) {
        auto stream = RandomStream::from_seed(seed);
        for (const auto& expected : s[key].items) {
            auto items = range(expected.size());
            stream.shuffle(items);
            CHECK(items == as_list(expected));
        }
    }
}

TEST_CASE("shuffle of two draws 32-bit words until bit 30 is clear; bit 31 decides") {
    for (std::uint64_t seed = 0; seed < 40; ++seed) {
        auto stream = RandomStream::from_seed(seed);
        auto reference = RandomStream::from_seed(seed);
        std::uint32_t word;
        // Keeps reading 32-bit words until bit 30 is clear. For example, 0x40000000 is skipped,
        // while 0x00000001 and 0x80000000 are both accepted.
        do word = reference.next_u32();
        while (word & (1u << 30));
        std::vector<std::uint64_t> items = {10, 20};
        stream.shuffle(items);
        // An accepted word with bit 31 clear swaps the pair, so 0x00000001 gives {20, 10} and
        // 0x80000000 leaves {10, 20}.
        const bool swapped = (word >> 31) == 0;
        CHECK(items == (swapped ? std::vector<std::uint64_t>{20, 10} : std::vector<std::uint64_t>{10, 20}));
        // Agreeing next words prove the shuffle read no word after the accepted one.
        CHECK_EQ(stream.next_u32(), reference.next_u32());
    }
    // Lengths 0 and 1 draw nothing.
    auto stream = RandomStream::from_seed(3);
    std::vector<std::uint64_t> one = {5};
    stream.shuffle(std::span<std::uint64_t>{});
    stream.shuffle(one);
    // The stream must still give the first word of seed 3, so neither call consumed anything.
    CHECK_EQ(stream.next_u32(), RandomStream::from_seed(3).next_u32());
}

TEST_CASE("check_sigma accepts any finite sigma and fails otherwise") {
    const double inf = std::numeric_limits<double>::infinity();
    // Infinities of both signs and NaN each throw FatalError with the same message.
    for (double bad : {inf, -inf, std::numeric_limits<double>::quiet_NaN()})
        CHECK_THROWS_MSG(vesko::check_sigma(bad), vesko::FatalError, "sigma is finite and non-negative: BadVariance");
    // These must return without throwing. Negative values such as -2.0 pass, so this test checks
    // finiteness only, from 1e-300 up to the largest double.
    for (double good : {0.0, -0.0, 1.5, -2.0, 1e-300, std::numeric_limits<double>::max()}) vesko::check_sigma(good);
}

CHECK_MAIN()
