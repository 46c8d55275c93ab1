// The reference ChaCha12 kernel, in plain C++ that every build compiles. It
// runs four blocks side by side in the compiler's generic 4 x 32-bit vectors
// (SSE2 on any x86-64, NEON on ARM), one block per lane.

#include "rng/chacha_block.hpp"

#include <cstring>

namespace vesko {

namespace {

constexpr std::size_t LANES = 4;
using Lanes = std::uint32_t __attribute__((vector_size(16)));

template <int R>
inline Lanes rotl(Lanes v) {
    return (v << R) | (v >> (32 - R));
}

inline void quarter_round(Lanes& a, Lanes& b, Lanes& c, Lanes& d) {
    // clang-format off
    a += b; d = rotl<16>(d ^ a);
    c += d; b = rotl<12>(b ^ c);
    a += b; d = rotl<8>(d ^ a);
    c += d; b = rotl<7>(b ^ c);
    // clang-format on
}

inline Lanes splat(std::uint32_t v) { return Lanes{v, v, v, v}; }

void four_blocks(const std::uint32_t* key, std::uint64_t counter, std::uint32_t* out) {
    // Lane b runs block counter + b; a lane whose low word wrapped carries
    // into the high word (the comparison gives all ones where it did).
    const Lanes lane = {0, 1, 2, 3};
    const Lanes counter_low = splat(static_cast<std::uint32_t>(counter)) + lane;
    const Lanes wrapped = reinterpret_cast<Lanes>(counter_low < lane);
    const Lanes counter_high = splat(static_cast<std::uint32_t>(counter >> 32)) - wrapped;
    const Lanes input[16] = {splat(0x61707865u), splat(0x3320646eu), splat(0x79622d32u), splat(0x6b206574u),
                             splat(key[0]),      splat(key[1]),      splat(key[2]),      splat(key[3]),
                             splat(key[4]),      splat(key[5]),      splat(key[6]),      splat(key[7]),
                             counter_low,        counter_high,       splat(0),           splat(0)};
    Lanes x[16];
    for (int i = 0; i < 16; ++i) x[i] = input[i];

    for (int round = 0; round < 12; round += 2) {
        quarter_round(x[0], x[4], x[8], x[12]);
        quarter_round(x[1], x[5], x[9], x[13]);
        quarter_round(x[2], x[6], x[10], x[14]);
        quarter_round(x[3], x[7], x[11], x[15]);
        quarter_round(x[0], x[5], x[10], x[15]);
        quarter_round(x[1], x[6], x[11], x[12]);
        quarter_round(x[2], x[7], x[8], x[13]);
        quarter_round(x[3], x[4], x[9], x[14]);
    }

    // Word w of block b is lane b of row w.
    std::uint32_t rows[16][LANES];
    for (int w = 0; w < 16; ++w) {
        const Lanes sum = x[w] + input[w];
        std::memcpy(rows[w], &sum, sizeof sum);
    }
    for (std::size_t b = 0; b < LANES; ++b)
        for (std::size_t w = 0; w < CHACHA_BLOCK_WORDS; ++w) out[b * CHACHA_BLOCK_WORDS + w] = rows[w][b];
}

}  // namespace

static_assert(CHACHA_BLOCKS_PER_REFILL % LANES == 0, "whole passes of four lanes per refill");

void chacha12_refill_portable(const std::uint32_t* key, std::uint64_t counter, std::uint32_t* out) {
    for (std::size_t pass = 0; pass < CHACHA_BLOCKS_PER_REFILL / LANES; ++pass)
        four_blocks(key, counter + pass * LANES, out + pass * LANES * CHACHA_BLOCK_WORDS);
}

}  // namespace vesko
