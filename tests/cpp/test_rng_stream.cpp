// The word stream: seed derivation, key expansion, the ChaCha12 keystream read
// as 32- and 64-bit words, identical for every block kernel.

#include <cstdio>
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
    for_each_block_kernel([](vesko::BlockKernel kernel) {
        std::printf("  kernel %s\n", vesko::block_kernel_name(kernel));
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
    for_each_block_kernel([](vesko::BlockKernel) {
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

TEST_CASE("vector kernels equal the portable kernel, counter carry included") {
    const auto key = vesko::expand_seed(2024);
    for (std::uint64_t counter : {0ULL, 16ULL, 0xFFFFFFF8ULL, 0xFFFFFFFFULL, 0x1234567800000000ULL, ~0ULL - 7}) {
        std::vector<std::uint32_t> expected(vesko::CHACHA_REFILL_WORDS);
        vesko::chacha12_refill_portable(key.data(), counter, expected.data());
        // Each block depends only on its own counter.
        std::vector<std::uint32_t> single(vesko::CHACHA_REFILL_WORDS);
        vesko::chacha12_refill_portable(key.data(), counter + 1, single.data());
        for (std::size_t w = 0; w + vesko::CHACHA_BLOCK_WORDS < vesko::CHACHA_REFILL_WORDS; ++w)
            CHECK_EQ(single[w], expected[w + vesko::CHACHA_BLOCK_WORDS]);
        for_each_block_kernel([&](vesko::BlockKernel) {
            std::vector<std::uint32_t> got(vesko::CHACHA_REFILL_WORDS);
            vesko::chacha12_refill(key.data(), counter, got.data());
            CHECK(got == expected);
        });
    }
}

TEST_CASE("the kernel chosen at load is the widest supported") {
    const auto kernels = supported_block_kernels();
    CHECK(vesko::active_block_kernel() == kernels.back());
}

CHECK_MAIN()
