#pragma once
// Reproducible random streams: the ChaCha12 keystream of a key expanded from a
// 64-bit seed, read as little-endian 32-bit words, and the draws built on it.
// The draws of the inner loops (words, bounded integers, the common case of a
// normal deviate) are inline; a refill of the word buffer is one out-of-line
// call per CHACHA_REFILL_WORDS words.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "core/vector3.hpp"
#include "rng/chacha_block.hpp"
#include "rng/ziggurat.hpp"

namespace vesko {

inline constexpr std::uint64_t STREAM_MIX = 0x9E3779B97F4A7C15ULL;

// Eight ChaCha key words from a 64-bit seed (PCG32 output function).
std::array<std::uint32_t, 8> expand_seed(std::uint64_t seed);

// The seed of item `index` of a call: seed XOR (index * STREAM_MIX mod 2^64).
inline constexpr std::uint64_t stream_seed(std::uint64_t seed, std::uint64_t index) {
    return seed ^ (index * STREAM_MIX);
}

// Fails the call with "sigma is finite and non-negative: BadVariance" unless
// sigma is finite (any sign passes, negative zero included).
void check_sigma(double sigma);

// ChaCha12 keystream read as little-endian 32-bit words, with the draws built on it.
// One per task, owned by value, never shared. It buffers sixteen blocks (1 KiB)
// so that the widest kernel fills the buffer in one pass; the word sequence is
// the same whatever the buffer size.
class RandomStream {
public:
    static RandomStream from_seed(std::uint64_t seed);

    std::uint32_t next_u32() {
        if (index_ == END_WORD) [[unlikely]]
            refill();
        return buffer_[index_++];
    }

    // The next two words, the first as the low half.
    std::uint64_t next_u64() {
        if (index_ < END_WORD - 1) [[likely]] {
            std::uint64_t value;
            if constexpr (std::endian::native == std::endian::little) {
                std::memcpy(&value, buffer_ + index_, sizeof value);  // one load: low word first in memory
            } else {
                value = buffer_[index_] | (std::uint64_t{buffer_[index_ + 1]} << 32);
            }
            index_ += 2;
            return value;
        }
        return next_u64_across_refill();
    }

    // Uniform in [0, n); n == 0 fails the call with "cannot sample empty range".
    // Widening multiply with a conservative rejection zone.
    std::uint64_t uniform_index(std::uint64_t n) {
        if (n == 0) [[unlikely]]
            fail_empty_range();
        const std::uint64_t zone = (n << std::countl_zero(n)) - 1;
        for (;;) {
            const unsigned __int128 product = static_cast<unsigned __int128>(next_u64()) * n;
            if (static_cast<std::uint64_t>(product) <= zone) return static_cast<std::uint64_t>(product >> 64);
        }
    }

    // The 32-bit form used by shuffle for bounds up to 4294967295.
    std::uint32_t uniform_index32(std::uint32_t n) {
        if (n == 0) [[unlikely]]
            fail_empty_range();
        const std::uint32_t zone = (n << std::countl_zero(n)) - 1;
        for (;;) {
            const std::uint64_t product = static_cast<std::uint64_t>(next_u32()) * n;
            if (static_cast<std::uint32_t>(product) <= zone) return static_cast<std::uint32_t>(product >> 32);
        }
    }

    // Fisher-Yates from the end.
    void shuffle(std::span<std::uint64_t> items);

    // mean + sigma * z, z by the 256-layer Ziggurat.
    double normal(double mean, double sigma) { return mean + sigma * standard_normal(); }

    Vector3 unit_vector();

    // Word-level access for kernels that draw from several streams in vector
    // lanes: they read the buffered words themselves, through words(), while
    // enough are left, track the index in a register, and hand every other
    // case (a refill, a draw outside the Ziggurat box) back to the stream
    // after storing the index with set_word_index.
    //
    // The buffer holds the words of the last refill at [CARRY_WORDS, END_WORD);
    // before them, unread words kept across that refill by ensure_words.
    static constexpr std::uint32_t BUFFER_WORDS = CHACHA_REFILL_WORDS;
    static constexpr std::uint32_t CARRY_WORDS = 16;
    static constexpr std::uint32_t END_WORD = CARRY_WORDS + BUFFER_WORDS;
    // Words after END_WORD that may be read but are no part of the stream
    // (zeros): a lane kernel may load a whole vector of WORD_PADDING words at
    // any index up to END_WORD, and use only the words before END_WORD.
    static constexpr std::uint32_t WORD_PADDING = 8;
    static constexpr std::uint32_t READABLE_WORDS = END_WORD + WORD_PADDING;

    // The buffer: words()[word_index()] is the stream's next word, the
    // following ones up to END_WORD come after it in stream order. The view
    // lives as long as the stream, at the same address; its words change
    // only through the stream's own calls.
    std::span<const std::uint32_t, READABLE_WORDS> words() const {
        return std::span<const std::uint32_t, READABLE_WORDS>(buffer_);
    }
    std::uint32_t word_index() const { return index_; }
    void set_word_index(std::uint32_t index) { index_ = index; }

    // Makes the next n words (n <= CARRY_WORDS) lie in the buffer from
    // word_index() on, refilling behind the unread ones when fewer are left.
    void ensure_words(std::uint32_t n) {
        if (END_WORD - index_ < n) [[unlikely]]
            refill_keeping_unread();
    }

    // One Ziggurat attempt inline; the rare rest (tail, wedge, retries) out of line.
    double standard_normal() {
        const std::uint64_t bits = next_u64();
        const std::size_t layer = bits & 0xFF;
        const double u = std::bit_cast<double>((bits >> 12) | 0x4000000000000000ULL) - 3.0;
        const double x = u * ziggurat_tables.x[layer];
        if (std::fabs(x) < ziggurat_tables.x[layer + 1]) [[likely]]
            return x;
        return standard_normal_outside_box(layer, u, x);
    }

    // The rest of a Ziggurat draw whose first attempt (layer, u, x) fell
    // outside its box.
    double standard_normal_outside_box(std::size_t layer, double u, double x);

private:
    RandomStream() { std::fill_n(buffer_ + END_WORD, WORD_PADDING, 0u); }

    void refill();
    void refill_keeping_unread();
    std::uint64_t next_u64_across_refill();
    [[noreturn]] static void fail_empty_range();

    // CHACHA_BLOCKS_PER_REFILL consecutive blocks from word CARRY_WORDS on
    // (64-byte aligned, as the block kernels write them), then the padding;
    // index_ == END_WORD means empty.
    alignas(64) std::uint32_t buffer_[READABLE_WORDS];
    std::array<std::uint32_t, 8> key_;
    std::uint64_t counter_ = 0;  // block counter of the next refill; the nonce is always 0
    std::uint32_t index_ = END_WORD;
};

// The stream of item k of a call (replica k of an ensemble, tree k of a
// forest): from_seed(stream_seed(seed, k)).
inline RandomStream item_stream(std::uint64_t seed, std::uint64_t k) {
    return RandomStream::from_seed(stream_seed(seed, k));
}

}  // namespace vesko
