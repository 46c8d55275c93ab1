/*
 * Derives a ChaCha key from a 64-bit seed and refills the stream's word buffer in batches of
 * blocks, advancing the block counter by one batch each time. The inline draws call into this file
 * only at the buffer's end and for the rare parts of a normal draw. Every value therefore depends
 * only on the seed and the order of calls.
 */
#include "rng/random_stream.hpp"

#include <cstring>
#include <utility>

#include "core/fatal_error.hpp"
#include "core/messages.hpp"

namespace vesko {

std::array<std::uint32_t, 8> expand_seed(std::uint64_t seed) {
    constexpr std::uint64_t multiplier = 0x5851F42D4C957F2DULL;
    constexpr std::uint64_t increment = 0xA17654E46FBE17F3ULL;
    std::array<std::uint32_t, 8> key{};
    std::uint64_t state = seed;
    for (auto& word : key) {
        state = state * multiplier + increment;
        // Each key word comes from the next linear congruential state: its high bits are mixed by
        // an xorshift, then rotated by the state's top five bits.
        const auto xorshifted = static_cast<std::uint32_t>(((state >> 18) ^ state) >> 27);
        const auto rotation = static_cast<int>(state >> 59);
        word = std::rotr(xorshifted, rotation);
    }
    return key;
}

void check_sigma(double sigma) {
    if (!std::isfinite(sigma)) fail(message::BAD_VARIANCE);
}

RandomStream RandomStream::from_seed(std::uint64_t seed) {
    RandomStream stream;
    stream.key_ = expand_seed(seed);
    return stream;
}

void RandomStream::refill() {
    chacha12_refill(key_.data(), counter_, buffer_ + CARRY_WORDS);
    counter_ += CHACHA_BLOCKS_PER_REFILL;
    index_ = CARRY_WORDS;
}

void RandomStream::refill_keeping_unread() {
    // Unread words move to just before the fresh blocks. With three left, they land at CARRY_WORDS
    // - 3 onward, and index_ then points there. At most CARRY_WORDS words may be unread.
    const std::uint32_t unread = END_WORD - index_;
    std::memmove(buffer_ + CARRY_WORDS - unread, buffer_ + index_, unread * sizeof(std::uint32_t));
    refill();
    index_ = CARRY_WORDS - unread;
}

std::uint64_t RandomStream::next_u64_across_refill() {
    // With one word left, that word becomes the low half and the first fresh word the high half,
    // the same order two next_u32 calls would give.
    if (index_ == END_WORD - 1) {
        const std::uint64_t low = buffer_[index_];
        refill();
        const std::uint64_t high = buffer_[CARRY_WORDS];
        index_ = CARRY_WORDS + 1;
        return low | (high << 32);
    }
    refill();
    const std::uint64_t low = buffer_[CARRY_WORDS];
    const std::uint64_t high = buffer_[CARRY_WORDS + 1];
    index_ = CARRY_WORDS + 2;
    return low | (high << 32);
}

void RandomStream::fail_empty_range() { fail(message::EMPTY_RANGE); }

void RandomStream::shuffle(std::span<std::uint64_t> items) {
    for (std::size_t i = items.size(); i-- > 1;) {
        const std::uint64_t bound = static_cast<std::uint64_t>(i) + 1;
        // A bound that fits 32 bits takes one word per attempt instead of two, which changes how
        // many words a shuffle uses.
        const std::uint64_t j = bound <= 0xFFFFFFFFULL ? uniform_index32(static_cast<std::uint32_t>(bound))
                                                       : uniform_index(bound);
        std::swap(items[i], items[j]);
    }
}

namespace {

// An open-interval uniform in (0, 1) from one 64-bit word.
double open_uniform(std::uint64_t word) {
    constexpr double one_minus_half_ulp = 0x1.fffffffffffffp-1;  // 1 - 2^-53
    // Word 0 gives 2^-53 and a word of all ones gives 1 - 2^-53, so neither 0 nor 1 ever reaches a
    // log.
    return std::bit_cast<double>((word >> 12) | 0x3FF0000000000000ULL) - one_minus_half_ulp;
}

}  // namespace

double RandomStream::standard_normal_outside_box(std::size_t layer, double u, double x) {
    const ZigguratTables& t = ziggurat_tables;
    for (;;) {
        // Outside layer 0's box lies the tail past ZIGGURAT_R, drawn by Marsaglia's method and
        // given the sign of u.
        if (layer == 0) {
            for (;;) {
                const double u1 = open_uniform(next_u64());
                const double u2 = open_uniform(next_u64());
                const double tail_x = std::log(u1) / ZIGGURAT_R;
                const double tail_y = std::log(u2);
                if (-2.0 * tail_y >= tail_x * tail_x) return u >= 0.0 ? ZIGGURAT_R - tail_x : tail_x - ZIGGURAT_R;
            }
        }
        const double uniform = static_cast<double>(next_u64() >> 11) * 0x1p-53;
        // Wedge test: a uniform height between f[layer] and f[layer + 1] is accepted if it lies
        // under the density at x.
        if (t.f[layer + 1] + (t.f[layer] - t.f[layer + 1]) * uniform < std::exp(-x * x / 2.0)) return x;

        // Rejected: a fresh attempt.
        const std::uint64_t bits = next_u64();
        layer = bits & 0xFF;
        // The top 52 bits give u in [-1, 1), and they do not overlap the eight low bits that pick
        // the layer.
        u = std::bit_cast<double>((bits >> 12) | 0x4000000000000000ULL) - 3.0;
        x = u * t.x[layer];
        if (std::fabs(x) < t.x[layer + 1]) return x;
    }
}

Vector3 RandomStream::unit_vector() {
    for (;;) {
        const double a = normal(0.0, 1.0);
        const double b = normal(0.0, 1.0);
        const double c = normal(0.0, 1.0);
        const double s = (a * a + b * b) + c * c;
        // The negated form also retries a NaN sum, and sums near zero are redrawn rather than
        // divided by.
        if (!(s > 1e-12)) continue;
        const double scale = 1.0 / std::sqrt(s);
        return Vector3{a * scale, b * scale, c * scale};
    }
}

}  // namespace vesko
