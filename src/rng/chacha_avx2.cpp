// ChaCha12 on 256-bit vectors: eight blocks at once, one per 32-bit lane,
// then an 8 x 8 transpose of each half of the state; two passes per refill.

#include "rng/chacha_block.hpp"

#if VESKO_X86_KERNELS

#include <immintrin.h>

namespace vesko {

namespace {

constexpr std::size_t LANES = 8;

VESKO_AVX2_INLINE __m256i rotl16(__m256i v) {
    // clang-format off
    const __m256i bytes = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13,
                                           2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
    // clang-format on
    return _mm256_shuffle_epi8(v, bytes);
}

VESKO_AVX2_INLINE __m256i rotl8(__m256i v) {
    // clang-format off
    const __m256i bytes = _mm256_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14,
                                           3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14);
    // clang-format on
    return _mm256_shuffle_epi8(v, bytes);
}

template <int R>
VESKO_AVX2_INLINE __m256i rotl(__m256i v) {
    return _mm256_or_si256(_mm256_slli_epi32(v, R), _mm256_srli_epi32(v, 32 - R));
}

VESKO_AVX2_INLINE void quarter_round(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
    // clang-format off
    a = _mm256_add_epi32(a, b); d = rotl16(_mm256_xor_si256(d, a));
    c = _mm256_add_epi32(c, d); b = rotl<12>(_mm256_xor_si256(b, c));
    a = _mm256_add_epi32(a, b); d = rotl8(_mm256_xor_si256(d, a));
    c = _mm256_add_epi32(c, d); b = rotl<7>(_mm256_xor_si256(b, c));
    // clang-format on
}

// Words w[0..7] (one per register, one block per lane) to words 0..7 of each of
// the eight blocks, stored at out + block * CHACHA_BLOCK_WORDS.
VESKO_AVX2_INLINE void transpose_store(const __m256i* w, std::uint32_t* out) {
    __m256i rows[8];
    for (int g = 0; g < 2; ++g) {
        const __m256i* v = w + 4 * g;
        const __m256i t0 = _mm256_unpacklo_epi32(v[0], v[1]);
        const __m256i t1 = _mm256_unpackhi_epi32(v[0], v[1]);
        const __m256i t2 = _mm256_unpacklo_epi32(v[2], v[3]);
        const __m256i t3 = _mm256_unpackhi_epi32(v[2], v[3]);
        rows[4 * g + 0] = _mm256_unpacklo_epi64(t0, t2);
        rows[4 * g + 1] = _mm256_unpackhi_epi64(t0, t2);
        rows[4 * g + 2] = _mm256_unpacklo_epi64(t1, t3);
        rows[4 * g + 3] = _mm256_unpackhi_epi64(t1, t3);
    }
    // rows[4g + r] holds words 4g .. 4g+3 of block 4j + r in its 128-bit half j.
    for (int r = 0; r < 4; ++r) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + r * CHACHA_BLOCK_WORDS),
                            _mm256_permute2x128_si256(rows[r], rows[4 + r], 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + (4 + r) * CHACHA_BLOCK_WORDS),
                            _mm256_permute2x128_si256(rows[r], rows[4 + r], 0x31));
    }
}

VESKO_AVX2_INLINE void eight_blocks(const std::uint32_t* key, std::uint64_t counter, std::uint32_t* out) {
    // Lane b runs block counter + b; a lane whose low word wrapped carries
    // into the high word (unsigned compare by flipping the sign bits).
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i counter_low = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(counter)), lane);
    const __m256i sign = _mm256_set1_epi32(static_cast<int>(0x80000000u));
    const __m256i wrapped = _mm256_cmpgt_epi32(_mm256_xor_si256(lane, sign), _mm256_xor_si256(counter_low, sign));
    const __m256i counter_high = _mm256_sub_epi32(_mm256_set1_epi32(static_cast<int>(counter >> 32)), wrapped);
    // clang-format off
    __m256i input[16] = {
        _mm256_set1_epi32(0x61707865), _mm256_set1_epi32(0x3320646e),
        _mm256_set1_epi32(0x79622d32), _mm256_set1_epi32(0x6b206574),
        _mm256_set1_epi32(static_cast<int>(key[0])), _mm256_set1_epi32(static_cast<int>(key[1])),
        _mm256_set1_epi32(static_cast<int>(key[2])), _mm256_set1_epi32(static_cast<int>(key[3])),
        _mm256_set1_epi32(static_cast<int>(key[4])), _mm256_set1_epi32(static_cast<int>(key[5])),
        _mm256_set1_epi32(static_cast<int>(key[6])), _mm256_set1_epi32(static_cast<int>(key[7])),
        counter_low, counter_high,
        _mm256_setzero_si256(), _mm256_setzero_si256()};
    // clang-format on
    __m256i x[16];
    for (int i = 0; i < 16; ++i) x[i] = input[i];

#pragma GCC unroll 6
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
    for (int i = 0; i < 16; ++i) x[i] = _mm256_add_epi32(x[i], input[i]);

    transpose_store(x, out);
    transpose_store(x + 8, out + 8);
}

}  // namespace

static_assert(CHACHA_BLOCKS_PER_REFILL % LANES == 0, "whole passes of eight lanes per refill");

VESKO_AVX2 void chacha12_refill_avx2(const std::uint32_t* key, std::uint64_t counter, std::uint32_t* out) {
    for (std::size_t pass = 0; pass < CHACHA_BLOCKS_PER_REFILL / LANES; ++pass)
        eight_blocks(key, counter + pass * LANES, out + pass * LANES * CHACHA_BLOCK_WORDS);
}

}  // namespace vesko

#endif
