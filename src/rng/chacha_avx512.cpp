// ChaCha12 on 512-bit vectors: sixteen blocks at once, one per 32-bit lane,
// then a 16 x 16 transpose so that the blocks land one after another.

#include "rng/chacha_block.hpp"

#if VESKO_X86_KERNELS

// GCC 12 reports the deliberately undefined pass-through operand of the
// full-width AVX-512 intrinsics as uninitialised.
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>

namespace vesko {

namespace {

VESKO_AVX512_INLINE void quarter_round(__m512i& a, __m512i& b, __m512i& c, __m512i& d) {
    // clang-format off
    a = _mm512_add_epi32(a, b); d = _mm512_rol_epi32(_mm512_xor_si512(d, a), 16);
    c = _mm512_add_epi32(c, d); b = _mm512_rol_epi32(_mm512_xor_si512(b, c), 12);
    a = _mm512_add_epi32(a, b); d = _mm512_rol_epi32(_mm512_xor_si512(d, a), 8);
    c = _mm512_add_epi32(c, d); b = _mm512_rol_epi32(_mm512_xor_si512(b, c), 7);
    // clang-format on
}

// Rows a, b, c, d hold words 4g .. 4g+3 of blocks 4j + r in their 128-bit chunk j
// (for one r); gathers chunk j of all four into block 4j + r.
VESKO_AVX512_INLINE void store_chunks(__m512i a, __m512i b, __m512i c, __m512i d, std::uint32_t* out) {
    const __m512i ab_low = _mm512_shuffle_i32x4(a, b, 0x44);
    const __m512i ab_high = _mm512_shuffle_i32x4(a, b, 0xEE);
    const __m512i cd_low = _mm512_shuffle_i32x4(c, d, 0x44);
    const __m512i cd_high = _mm512_shuffle_i32x4(c, d, 0xEE);
    constexpr std::size_t stride = 4 * CHACHA_BLOCK_WORDS;
    _mm512_storeu_si512(out + 0 * stride, _mm512_shuffle_i32x4(ab_low, cd_low, 0x88));
    _mm512_storeu_si512(out + 1 * stride, _mm512_shuffle_i32x4(ab_low, cd_low, 0xDD));
    _mm512_storeu_si512(out + 2 * stride, _mm512_shuffle_i32x4(ab_high, cd_high, 0x88));
    _mm512_storeu_si512(out + 3 * stride, _mm512_shuffle_i32x4(ab_high, cd_high, 0xDD));
}

}  // namespace

static_assert(CHACHA_BLOCKS_PER_REFILL == 16, "one pass of sixteen lanes per refill");

VESKO_AVX512 void chacha12_refill_avx512(const std::uint32_t* key, std::uint64_t counter, std::uint32_t* out) {
    const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i counter_low = _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(counter)), lane);
    // A lane whose low word wrapped carries into the high word.
    const __mmask16 carry = _mm512_cmplt_epu32_mask(counter_low, lane);
    const __m512i high = _mm512_set1_epi32(static_cast<int>(counter >> 32));
    const __m512i counter_high = _mm512_mask_add_epi32(high, carry, high, _mm512_set1_epi32(1));

    // clang-format off
    __m512i input[16] = {
        _mm512_set1_epi32(0x61707865), _mm512_set1_epi32(0x3320646e),
        _mm512_set1_epi32(0x79622d32), _mm512_set1_epi32(0x6b206574),
        _mm512_set1_epi32(static_cast<int>(key[0])), _mm512_set1_epi32(static_cast<int>(key[1])),
        _mm512_set1_epi32(static_cast<int>(key[2])), _mm512_set1_epi32(static_cast<int>(key[3])),
        _mm512_set1_epi32(static_cast<int>(key[4])), _mm512_set1_epi32(static_cast<int>(key[5])),
        _mm512_set1_epi32(static_cast<int>(key[6])), _mm512_set1_epi32(static_cast<int>(key[7])),
        counter_low, counter_high, _mm512_setzero_si512(), _mm512_setzero_si512()};
    // clang-format on
    __m512i x[16];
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
    for (int i = 0; i < 16; ++i) x[i] = _mm512_add_epi32(x[i], input[i]);

    // Transpose: after the two unpack stages, register 4g + r holds words
    // 4g .. 4g+3 of block 4j + r in its 128-bit chunk j.
    __m512i rows[16];
    for (int g = 0; g < 4; ++g) {
        const __m512i* w = x + 4 * g;
        const __m512i t0 = _mm512_unpacklo_epi32(w[0], w[1]);
        const __m512i t1 = _mm512_unpackhi_epi32(w[0], w[1]);
        const __m512i t2 = _mm512_unpacklo_epi32(w[2], w[3]);
        const __m512i t3 = _mm512_unpackhi_epi32(w[2], w[3]);
        rows[4 * g + 0] = _mm512_unpacklo_epi64(t0, t2);
        rows[4 * g + 1] = _mm512_unpackhi_epi64(t0, t2);
        rows[4 * g + 2] = _mm512_unpacklo_epi64(t1, t3);
        rows[4 * g + 3] = _mm512_unpackhi_epi64(t1, t3);
    }
    for (int r = 0; r < 4; ++r)
        store_chunks(rows[r], rows[4 + r], rows[8 + r], rows[12 + r], out + r * CHACHA_BLOCK_WORDS);
}

}  // namespace vesko

#endif
