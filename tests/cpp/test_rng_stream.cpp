// The word stream: seed derivation, key expansion, the ChaCha12 keystream read
// as 32- and 64-bit words, identical for every block kernel.

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "check.hpp"
#include "rng/random_stream.hpp"
#include "rng_test_support.hpp"

using vesko::RandomStream;

TEST_CASE("stream_seed matches the vectors") {
    for (const auto& c : rng_vectors()["stream_seed"].items)
        CHECK_EQ(vesko::stream_seed(c["seed"].u64(), c["index"].u64()), c["value"].u64());
    CHECK_EQ(vesko::stream_seed(12345, 0), 12345ULL);
    CHECK_EQ(vesko::stream_seed(0, 1), 0x9E3779B97F4A7C15ULL);
}

TEST_CASE("expand_seed gives the key words") {
    for (const auto& s : rng_vectors()["streams"].items) {
        const auto key = vesko::expand_seed(s["seed"].u64());
        for (std::size_t k = 0; k < 8; ++k) CHECK_EQ(key[k], s["key_words"][k].u32());
    }
}

TEST_CASE("words of every kernel match the vectors") {
    for_each_isa([](vesko::Isa isa) {
        std::printf("  kernel %s\n", vesko::isa_name(isa));
        for (const auto& s : rng_vectors()["streams"].items) {
            const std::uint64_t seed = s["seed"].u64();
            auto words32 = RandomStream::from_seed(seed);
            for (const auto& w : s["next_u32"].items) CHECK_EQ(words32.next_u32(), w.u32());
            auto words64 = RandomStream::from_seed(seed);
            for (const auto& w : s["next_u64"].items) CHECK_EQ(words64.next_u64(), w.u64());

            const auto& mixed = s["mixed"];
            auto stream = RandomStream::from_seed(seed);
            for (std::size_t i = 0; i < mixed["ops"].size(); ++i) {
                if (mixed["ops"][i].str() == "u32")
                    CHECK_EQ(std::uint64_t{stream.next_u32()}, mixed["values"][i].u64());
                else
                    CHECK_EQ(stream.next_u64(), mixed["values"][i].u64());
            }
            // The word after the sequence is word number words_used of the keystream.
            auto reference = RandomStream::from_seed(seed);
            for (std::uint64_t i = 0; i < mixed["words_used"].u64(); ++i) reference.next_u32();
            CHECK_EQ(stream.next_u32(), reference.next_u32());
        }
    });
}

TEST_CASE("64-bit reads take consecutive words across refills") {
    // Every starting parity and every position of a refill boundary: a u64 read
    // is the next two keystream words, low half first, none skipped.
    constexpr int span = 3 * vesko::CHACHA_REFILL_WORDS + 5;
    for_each_isa([](vesko::Isa) {
        auto reference = RandomStream::from_seed(77);
        std::vector<std::uint32_t> words(2 * span + 8);
        for (auto& w : words) w = reference.next_u32();
        for (int skip : {0, 1, 2, 3, int(vesko::CHACHA_REFILL_WORDS) - 1, int(vesko::CHACHA_REFILL_WORDS)}) {
            auto stream = RandomStream::from_seed(77);
            for (int i = 0; i < skip; ++i) stream.next_u32();
            for (int i = 0; i < span / 2; ++i) {
                const std::uint64_t expected = words[skip + 2 * i] | (std::uint64_t{words[skip + 2 * i + 1]} << 32);
                CHECK_EQ(stream.next_u64(), expected);
            }
        }
    });
}

namespace {

// One block, written out word by word: the reference for counters far from 0
// (words 12 and 13 hold the 64-bit counter, low word first; the nonce is 0).
std::vector<std::uint32_t> reference_block(const std::array<std::uint32_t, 8>& key, std::uint64_t counter) {
    auto rotl = [](std::uint32_t v, int r) { return (v << r) | (v >> (32 - r)); };
    // clang-format off
    std::uint32_t s[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574, key[0], key[1], key[2], key[3],
                           key[4], key[5], key[6], key[7], std::uint32_t(counter), std::uint32_t(counter >> 32), 0, 0};
    // clang-format on
    std::uint32_t x[16];
    std::copy(s, s + 16, x);
    auto qr = [&](int a, int b, int c, int d) {
        // clang-format off
        x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 16);
        x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 12);
        x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 8);
        x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 7);
        // clang-format on
    };
    for (int i = 0; i < 6; ++i) {
        // clang-format off
        qr(0, 4, 8, 12); qr(1, 5, 9, 13); qr(2, 6, 10, 14); qr(3, 7, 11, 15);
        qr(0, 5, 10, 15); qr(1, 6, 11, 12); qr(2, 7, 8, 13); qr(3, 4, 9, 14);
        // clang-format on
    }
    std::vector<std::uint32_t> out(16);
    for (int i = 0; i < 16; ++i) out[i] = x[i] + s[i];
    return out;
}

}  // namespace

TEST_CASE("every kernel computes consecutive blocks, counter carry included") {
    const auto key = vesko::expand_seed(2024);
    for (std::uint64_t counter : {0ULL, 16ULL, 0xFFFFFFF8ULL, 0xFFFFFFFFULL, 0x1234567800000000ULL, ~0ULL - 7}) {
        std::vector<std::uint32_t> expected;
        for (std::size_t b = 0; b < vesko::CHACHA_BLOCKS_PER_REFILL; ++b) {
            const auto block = reference_block(key, counter + b);
            expected.insert(expected.end(), block.begin(), block.end());
        }
        for_each_isa([&](vesko::Isa) {
            std::vector<std::uint32_t> got(vesko::CHACHA_REFILL_WORDS);
            vesko::chacha12_refill(key.data(), counter, got.data());
            CHECK(got == expected);
        });
    }
}

TEST_CASE("the kernel chosen at load is the widest supported") {
    // Unless VESKO_ISA chose a narrower one for this run.
    if (std::getenv(vesko::ISA_VARIABLE) == nullptr) CHECK(vesko::active_isa() == vesko::supported_isas().back());
    CHECK(vesko::active_isa() == vesko::isa_for_request(std::getenv(vesko::ISA_VARIABLE)));
}

CHECK_MAIN()
