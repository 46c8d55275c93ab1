// Eight residence-time trajectories in the lanes of 512-bit vectors: the
// force, the step, the escape test and the common case of the three normal
// draws of a step run for all eight at once. Every lane operation is the IEEE
// operation of the scalar step in the same order (packed square roots and
// divisions are correctly rounded; nothing is fused), and each lane reads its
// own stream's words in stream order, so every replica keeps its bits. The
// rare cases (a refill, a draw outside its Ziggurat box, a replica that ends)
// go lane by lane through the scalar code.

#include "pocket/first_passage_lanes.hpp"

#if VESKO_X86_KERNELS

// GCC 12 reports the deliberately undefined pass-through operand of the
// full-width AVX-512 intrinsics as possibly uninitialised (Clang has no
// such warning, and would report the unknown name instead).
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>

#include <array>
#include <cmath>
#include <utility>

#include "core/interruption.hpp"
#include "rng/ziggurat.hpp"

namespace vesko {

namespace {

constexpr std::size_t LANES = 8;
// Groups of eight lanes stepped side by side.
constexpr std::size_t GROUPS = 2;
// The words of the three draws of a step.
constexpr std::uint32_t STEP_WORDS = 6;

using Streams = std::array<RandomStream, LANES>;
// Every lane loads eight 32-bit words (four 64-bit ones) from its index,
// which is at most END_WORD: the stream's padding covers the words past it.
static_assert(RandomStream::WORD_PADDING >= 8);

// A lane's vector elements, for the lane-by-lane rare cases.
union Lanes {
    __m512d pd;
    __m512i epi;
    double d[LANES];
    std::uint64_t u[LANES];
};

// X[i] and X[i + 1] of Ziggurat layer i side by side: one 16-byte load per
// draw. Packed loads of the lanes' entries replace gathers, which are slow on
// processors that microcode them.
struct alignas(16) LayerBounds {
    double width;  // X[i]
    double inner;  // X[i + 1]
};

const LayerBounds* layer_bounds() {
    static const std::array<LayerBounds, ZIGGURAT_LAYERS> bounds = [] {
        std::array<LayerBounds, ZIGGURAT_LAYERS> b{};
        for (std::size_t i = 0; i < ZIGGURAT_LAYERS; ++i) b[i] = {ziggurat_tables.x[i], ziggurat_tables.x[i + 1]};
        return b;
    }();
    return bounds.data();
}

// The three normal draws (x, y, z) of a step.
struct StepNormals {
    __m512d x, y, z;
};

// The lanes in `redo` left a Ziggurat box on one of the step's draws: each
// keeps its draws before that one and finishes the step with its own stream
// from there. (`inside` holds the in-box lanes of each draw.) The results go
// back into the vectors by masked broadcasts: reloading a vector over fresh
// scalar stores would stall on store forwarding.
VESKO_AVX512 __attribute__((noinline)) void redraw_lanes(Streams& streams, unsigned redo, const unsigned* inside,
                                                         __m512i& word, StepNormals& normals) {
    const Lanes start{.epi = word};
    __m512d* const draws[3] = {&normals.x, &normals.y, &normals.z};
    for (unsigned lanes = redo; lanes != 0; lanes &= lanes - 1) {
        const auto l = static_cast<unsigned>(__builtin_ctz(lanes));
        unsigned kept = 0;
        while ((inside[kept] >> l) & 1) ++kept;
        RandomStream& stream = streams[l];
        stream.set_word_index(static_cast<std::uint32_t>(start.u[l] + 2 * kept));
        const auto lane = static_cast<__mmask8>(1u << l);
        for (unsigned d = kept; d < 3; ++d)
            *draws[d] = _mm512_mask_broadcastsd_pd(*draws[d], lane, _mm_set_sd(stream.standard_normal()));
        word = _mm512_mask_set1_epi64(word, lane, static_cast<long long>(stream.word_index()));
    }
}

// The lanes in `short_lanes` have few words left in their buffer: their
// streams refill behind the unread ones.
VESKO_AVX512 __attribute__((noinline)) void refill_lanes(Streams& streams, unsigned short_lanes, __m512i& word) {
    const Lanes at{.epi = word};
    for (unsigned lanes = short_lanes; lanes != 0; lanes &= lanes - 1) {
        const auto l = static_cast<unsigned>(__builtin_ctz(lanes));
        RandomStream& stream = streams[l];
        stream.set_word_index(static_cast<std::uint32_t>(at.u[l]));
        stream.ensure_words(RandomStream::CARRY_WORDS);
        word = _mm512_mask_set1_epi64(word, static_cast<__mmask8>(1u << l),
                                      static_cast<long long>(stream.word_index()));
    }
}

// The bounds of the layer of draw `draw` of lane l: the low byte of the
// lane's word.
VESKO_AVX512_INLINE __m128d bounds_of(const std::uint64_t* at, std::size_t l, std::size_t draw,
                                      const LayerBounds* bounds) {
    const auto layer = *reinterpret_cast<const unsigned char*>(at[l] + 8 * draw);
    return _mm_load_pd(&bounds[layer].width);
}

VESKO_AVX512_INLINE __m512d bounds_of_lanes(const std::uint64_t* at, std::size_t a, std::size_t b, std::size_t c,
                                            std::size_t d, std::size_t draw, const LayerBounds* bounds) {
    const __m256d ab = _mm256_insertf128_pd(_mm256_castpd128_pd256(bounds_of(at, a, draw, bounds)),
                                            bounds_of(at, b, draw, bounds), 1);
    const __m256d cd = _mm256_insertf128_pd(_mm256_castpd128_pd256(bounds_of(at, c, draw, bounds)),
                                            bounds_of(at, d, draw, bounds), 1);
    return _mm512_insertf64x4(_mm512_castpd256_pd512(ab), cd, 1);
}

// u * X[layer] of one draw per lane, from its 64-bit word; `inside` gets the
// lanes whose value lies inside the layer's box.
VESKO_AVX512_INLINE __m512d ziggurat_attempt(__m512i bits, const std::uint64_t* at, std::size_t draw,
                                             const LayerBounds* bounds, __mmask8& inside) {
    // Even lanes in one vector, odd lanes in the other: unpacking them puts
    // widths and inner bounds in lane order.
    const __m512d even = bounds_of_lanes(at, 0, 2, 4, 6, draw, bounds);
    const __m512d odd = bounds_of_lanes(at, 1, 3, 5, 7, draw, bounds);
    const __m512d width = _mm512_unpacklo_pd(even, odd);
    const __m512d inner = _mm512_unpackhi_pd(even, odd);
    const __m512d u = _mm512_sub_pd(
        _mm512_castsi512_pd(_mm512_or_si512(_mm512_srli_epi64(bits, 12), _mm512_set1_epi64(0x4000000000000000LL))),
        _mm512_set1_pd(3.0));
    const __m512d z = _mm512_mul_pd(u, width);
    inside = _mm512_cmp_pd_mask(_mm512_abs_pd(z), inner, _CMP_LT_OQ);
    return z;
}

// The four words at lane a's position and the four at lane b's.
VESKO_AVX512_INLINE __m512i four_words(const std::uint64_t* at, std::size_t a, std::size_t b) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at[a]));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at[b]));
    return _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1);
}

// The step's three standard normals for every live lane. `lane_buffer` holds
// the address of each lane's stream words (RandomStream::words()), `word` the
// lanes' word indices.
VESKO_AVX512_INLINE StepNormals step_normals(Streams& streams, __m512i lane_buffer, __m512i& word, unsigned live,
                                             const LayerBounds* bounds) {
    const unsigned short_lanes = live &
                                 _mm512_cmpgt_epu64_mask(word, _mm512_set1_epi64(RandomStream::END_WORD - STEP_WORDS));
    if (short_lanes != 0) [[unlikely]] {
        // Lanes near the end of their buffer refill in the same call: the
        // lanes of a group read at about the same pace, so this saves calls.
        const unsigned near_end = live & _mm512_cmpgt_epu64_mask(word, _mm512_set1_epi64(RandomStream::END_WORD -
                                                                                         RandomStream::CARRY_WORDS));
        // A copy: only it has its address taken (see below).
        __m512i refilled = word;
        refill_lanes(streams, near_end, refilled);
        word = refilled;
    }
    // Every lane reads its next four words: a live lane has the six it
    // needs; an idle one may sit at the end of its buffer and reads padding.
    alignas(64) std::uint64_t at[LANES];
    _mm512_store_si512(at, _mm512_add_epi64(lane_buffer, _mm512_slli_epi64(word, 2)));
    const __m512i w01 = four_words(at, 0, 1), w23 = four_words(at, 2, 3);
    const __m512i w45 = four_words(at, 4, 5), w67 = four_words(at, 6, 7);
    const __m512i even_low = _mm512_unpacklo_epi64(w01, w23), even_high = _mm512_unpacklo_epi64(w45, w67);
    const __m512i odd_low = _mm512_unpackhi_epi64(w01, w23), odd_high = _mm512_unpackhi_epi64(w45, w67);
    const __m512i first_words = _mm512_setr_epi64(0, 4, 1, 5, 8, 12, 9, 13);
    const __m512i third_words = _mm512_setr_epi64(2, 6, 3, 7, 10, 14, 11, 15);

    __mmask8 inside_x, inside_y, inside_z;
    StepNormals normals{
        ziggurat_attempt(_mm512_permutex2var_epi64(even_low, first_words, even_high), at, 0, bounds, inside_x),
        ziggurat_attempt(_mm512_permutex2var_epi64(odd_low, first_words, odd_high), at, 1, bounds, inside_y),
        ziggurat_attempt(_mm512_permutex2var_epi64(even_low, third_words, even_high), at, 2, bounds, inside_z)};
    const unsigned redo = live & ~static_cast<unsigned>(inside_x & inside_y & inside_z);
    // Idle lanes stay where they are (at most END_WORD), so their reads stay
    // within their stream's words and padding.
    word = _mm512_mask_add_epi64(word, static_cast<__mmask8>(live), word, _mm512_set1_epi64(STEP_WORDS));
    if (redo != 0) [[unlikely]] {
        // Copies: only they have their address taken, so the lane state
        // stays in registers on the common path.
        __m512i redo_word = _mm512_sub_epi64(word, _mm512_set1_epi64(STEP_WORDS));
        StepNormals redone = normals;
        const unsigned inside[3] = {inside_x, inside_y, inside_z};
        redraw_lanes(streams, redo, inside, redo_word, redone);
        word = _mm512_mask_mov_epi64(word, static_cast<__mmask8>(redo), redo_word);
        normals = redone;
    }
    return normals;
}

// Eight trajectories in registers.
struct LaneGroup {
    __m512d x, y, z, r2;
    __m512i steps;        // the step being taken, counted from 1
    __m512i words;        // the lanes' word indices in their streams
    __m512i lane_buffer;  // the addresses of the lanes' stream words
    unsigned live;        // the lanes holding a replica
};

// Whether 1 / d is exact (d a power of two whose reciprocal is representable):
// then x / d and x * (1 / d) are the same real number, rounded once, for
// every x, so the two have the same bits.
bool has_exact_reciprocal(double d) {
    int exponent;
    const double reciprocal = 1.0 / d;
    return std::isfinite(d) && std::isfinite(reciprocal) && std::fabs(std::frexp(d, &exponent)) == 0.5 &&
           std::fabs(std::frexp(reciprocal, &exponent)) == 0.5;
}

// The kernel; BY_RECIPROCAL: the two divisions by r_b are multiplications by
// its exact reciprocal, which relieves the divider, the busiest unit.
template <bool BY_RECIPROCAL>
VESKO_AVX512 void run_lane_groups(const FirstPassageSetup& setup, std::uint64_t seed, ReplicaSelection replicas,
                                  std::size_t count, double* out, bool* escaped) {
    const BrownianConstants& c = setup.constants;
    const LayerBounds* bounds = layer_bounds();

    const auto make_streams = []<std::size_t... L>(std::index_sequence<L...>) {
        return Streams{((void)L, RandomStream::from_seed(0))...};
    };
    std::array<Streams, GROUPS> streams{make_streams(std::make_index_sequence<LANES>{}),
                                        make_streams(std::make_index_sequence<LANES>{})};
    static_assert(GROUPS == 2);
    std::array<std::array<std::size_t, LANES>, GROUPS> slot{};
    std::size_t next = 0;

    // A lane whose replica has ended takes the next one, at the origin with
    // step count 1 and a fresh stream; it stays idle when the batch is
    // exhausted. `steps` counts the step just taken.
    const auto relaunch = [&](std::size_t g, LaneGroup& group, unsigned ended) {
        Lanes x{.pd = group.x}, y{.pd = group.y}, z{.pd = group.z}, r2{.pd = group.r2};
        Lanes steps{.epi = group.steps}, words{.epi = group.words};
        for (unsigned lanes = ended; lanes != 0; lanes &= lanes - 1) {
            const auto l = static_cast<unsigned>(__builtin_ctz(lanes));
            if (group.live & (1u << l)) {
                out[slot[g][l]] = setup.dt * static_cast<double>(steps.u[l]);
                if (escaped != nullptr) escaped[slot[g][l]] = r2.d[l] >= c.escape_r2;
            }
            group.live &= ~(1u << l);
            if (next == count) continue;
            const std::size_t j = next++;
            RandomStream& stream = streams[g][l];
            stream = item_stream(seed, replicas[j]);
            x.d[l] = y.d[l] = z.d[l] = r2.d[l] = 0.0;
            steps.u[l] = 0;
            words.u[l] = stream.word_index();
            slot[g][l] = j;
            group.live |= 1u << l;
        }
        group.x = x.pd, group.y = y.pd, group.z = z.pd, group.r2 = r2.pd;
        group.steps = steps.epi, group.words = words.epi;
    };

    LaneGroup groups[GROUPS];
    for (std::size_t g = 0; g < GROUPS; ++g) {
        Lanes buffers;
        for (std::size_t l = 0; l < LANES; ++l)
            buffers.u[l] = reinterpret_cast<std::uintptr_t>(streams[g][l].words().data());
        groups[g] = LaneGroup{_mm512_setzero_pd(),    _mm512_setzero_pd(),    _mm512_setzero_pd(), _mm512_setzero_pd(),
                              _mm512_setzero_si512(), _mm512_setzero_si512(), buffers.epi,         0};
        relaunch(g, groups[g], (1u << LANES) - 1);
    }

    const __m512d one = _mm512_set1_pd(1.0);
    const __m512d zero = _mm512_setzero_pd();
    const __m512i sign = _mm512_castpd_si512(_mm512_set1_pd(-0.0));
    const __m512d six_barrier = _mm512_set1_pd(c.six_barrier);
    const __m512d r_b = _mm512_set1_pd(c.r_b);
    const __m512d inverse_r_b = _mm512_set1_pd(1.0 / c.r_b);
    const __m512d drift = _mm512_set1_pd(c.drift);
    const __m512d sigma = _mm512_set1_pd(c.sigma);
    const __m512d escape_r2 = _mm512_set1_pd(c.escape_r2);
    const __m512i max_steps = _mm512_set1_epi64(static_cast<long long>(setup.max_steps));
    const __m512i one_step = _mm512_set1_epi64(1);

    std::uint64_t rounds = 0;
    while ((groups[0].live | groups[1].live) != 0) {
        // The groups are independent: phase by phase, their latency chains
        // (a square root and three divisions each) overlap.
        __m512d fx[GROUPS], fy[GROUPS], fz[GROUPS];
        for (std::size_t g = 0; g < GROUPS; ++g) {
            // Force factor -(1 - s) (6 barrier s) / r_b / r; zero force at the centre.
            const LaneGroup& group = groups[g];
            const __m512d r = _mm512_sqrt_pd(group.r2);
            const __m512d s = BY_RECIPROCAL ? _mm512_mul_pd(r, inverse_r_b) : _mm512_div_pd(r, r_b);
            const __m512d inward = _mm512_castsi512_pd(
                _mm512_xor_si512(_mm512_castpd_si512(_mm512_sub_pd(one, s)), sign));
            const __m512d product = _mm512_mul_pd(inward, _mm512_mul_pd(six_barrier, s));
            const __m512d factor = _mm512_div_pd(
                BY_RECIPROCAL ? _mm512_mul_pd(product, inverse_r_b) : _mm512_div_pd(product, r_b), r);
            const __mmask8 off_centre = _mm512_cmp_pd_mask(group.r2, zero, _CMP_NLE_UQ);
            fx[g] = _mm512_maskz_mul_pd(off_centre, factor, group.x);
            fy[g] = _mm512_maskz_mul_pd(off_centre, factor, group.y);
            fz[g] = _mm512_maskz_mul_pd(off_centre, factor, group.z);
        }
        for (std::size_t g = 0; g < GROUPS; ++g) {
            LaneGroup& group = groups[g];
            // normal(0, sigma) = 0 + sigma z, drawn x, y, z.
            const StepNormals n = step_normals(streams[g], group.lane_buffer, group.words, group.live, bounds);
            group.x = _mm512_add_pd(_mm512_add_pd(group.x, _mm512_mul_pd(fx[g], drift)),
                                    _mm512_add_pd(zero, _mm512_mul_pd(sigma, n.x)));
            group.y = _mm512_add_pd(_mm512_add_pd(group.y, _mm512_mul_pd(fy[g], drift)),
                                    _mm512_add_pd(zero, _mm512_mul_pd(sigma, n.y)));
            group.z = _mm512_add_pd(_mm512_add_pd(group.z, _mm512_mul_pd(fz[g], drift)),
                                    _mm512_add_pd(zero, _mm512_mul_pd(sigma, n.z)));
            group.r2 = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(group.x, group.x), _mm512_mul_pd(group.y, group.y)),
                                     _mm512_mul_pd(group.z, group.z));
            group.steps = _mm512_add_epi64(group.steps, one_step);
            const __mmask8 lanes = static_cast<__mmask8>(group.live);
            const unsigned ended = _mm512_mask_cmp_pd_mask(lanes, group.r2, escape_r2, _CMP_GE_OQ) |
                                   _mm512_mask_cmpeq_epu64_mask(lanes, group.steps, max_steps);
            if (ended != 0) [[unlikely]] {
                // A copy: only it has its address taken, so the group stays
                // in registers on the common path.
                LaneGroup ending = group;
                relaunch(g, ending, ended);
                group = ending;
            }
        }
        if (++rounds % INTERRUPTION_INTERVAL == 0) interruption_point();
    }
}

}  // namespace

VESKO_AVX512 void first_passage_values_avx512(const FirstPassageSetup& setup, std::uint64_t seed,
                                              ReplicaSelection replicas, std::size_t count, double* out,
                                              bool* escaped) {
    if (count == 0) return;
    check_sigma(setup.constants.sigma);
    if (has_exact_reciprocal(setup.constants.r_b)) {
        run_lane_groups<true>(setup, seed, replicas, count, out, escaped);
    } else {
        run_lane_groups<false>(setup, seed, replicas, count, out, escaped);
    }
}

}  // namespace vesko

#else

#include "pocket/replica_lanes.hpp"

namespace vesko {

void first_passage_values_avx512(const FirstPassageSetup& setup, std::uint64_t seed, ReplicaSelection replicas,
                                 std::size_t count, double* out, bool* escaped) {
    run_replicas_in_lanes<FirstPassageTrajectory, 4>(setup, seed, replicas, count, out, escaped);
}

}  // namespace vesko

#endif
