// Eight residence-time trajectories in the lanes of 512-bit vectors: the
// force, the step, the escape test and the common case of the three normal
// draws of a step run for all eight at once. Every lane operation is the IEEE
// operation of the scalar step in the same order (packed square roots and
// divisions are correctly rounded; nothing is fused), and each lane reads its
// own stream's words in stream order, so every replica keeps its bits. The
// rare cases (a refill, a draw outside its Ziggurat box, a replica that ends)
// go lane by lane through the scalar code.

#include "pocket/first_passage_lanes.hpp"

#if defined(__x86_64__)

#include <immintrin.h>

#include <array>
#include <utility>

#include "core/interruption.hpp"
#include "rng/ziggurat.hpp"

#define VESKO_AVX512 __attribute__((target("avx512f")))

namespace vesko {

namespace {

constexpr std::size_t LANES = 8;
// The words of the three draws of a step.
constexpr std::uint32_t STEP_WORDS = 6;

using Streams = std::array<RandomStream, LANES>;
// A lane at the end of its buffer still reads four words of its own stream.
static_assert(sizeof(RandomStream) >= RandomStream::buffer_offset() + 4 * (RandomStream::BUFFER_WORDS + 4));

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

// The lanes in `redo` draw the step's three normals again with their own
// stream from the word they started at: a lane that lacked the words or
// left a Ziggurat box on one of its draws. The results go back into the
// vectors by masked broadcasts: reloading a vector over fresh scalar stores
// would stall on store forwarding.
VESKO_AVX512 __attribute__((noinline)) void redraw_lanes(Streams& streams, unsigned redo, __m512i& word,
                                                         StepNormals& normals) {
    const Lanes start{.epi = word};
    for (unsigned lanes = redo; lanes != 0; lanes &= lanes - 1) {
        const auto l = static_cast<unsigned>(__builtin_ctz(lanes));
        RandomStream& stream = streams[l];
        stream.set_word_index(static_cast<std::uint32_t>(start.u[l]));
        const double x = stream.standard_normal();
        const double y = stream.standard_normal();
        const double z = stream.standard_normal();
        const auto lane = static_cast<__mmask8>(1u << l);
        normals.x = _mm512_mask_broadcastsd_pd(normals.x, lane, _mm_set_sd(x));
        normals.y = _mm512_mask_broadcastsd_pd(normals.y, lane, _mm_set_sd(y));
        normals.z = _mm512_mask_broadcastsd_pd(normals.z, lane, _mm_set_sd(z));
        word = _mm512_mask_set1_epi64(word, lane, static_cast<long long>(stream.word_index()));
    }
}

// The bounds of the layer of draw `draw` of lane l: the low byte of the
// lane's word.
VESKO_AVX512 inline __m128d bounds_of(const std::uint64_t* at, std::size_t l, std::size_t draw,
                                      const LayerBounds* bounds) {
    const auto layer = *reinterpret_cast<const unsigned char*>(at[l] + 8 * draw);
    return _mm_load_pd(&bounds[layer].width);
}

VESKO_AVX512 inline __m512d bounds_of_lanes(const std::uint64_t* at, std::size_t a, std::size_t b, std::size_t c,
                                            std::size_t d, std::size_t draw, const LayerBounds* bounds) {
    const __m256d ab = _mm256_insertf128_pd(_mm256_castpd128_pd256(bounds_of(at, a, draw, bounds)),
                                            bounds_of(at, b, draw, bounds), 1);
    const __m256d cd = _mm256_insertf128_pd(_mm256_castpd128_pd256(bounds_of(at, c, draw, bounds)),
                                            bounds_of(at, d, draw, bounds), 1);
    return _mm512_insertf64x4(_mm512_castpd256_pd512(ab), cd, 1);
}

// u * X[layer] of one draw per lane, from its 64-bit word; `inside` gets the
// lanes whose value lies inside the layer's box.
VESKO_AVX512 inline __m512d ziggurat_attempt(__m512i bits, const std::uint64_t* at, std::size_t draw,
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
VESKO_AVX512 inline __m512i four_words(const std::uint64_t* at, std::size_t a, std::size_t b) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at[a]));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at[b]));
    return _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1);
}

// The step's three standard normals for every live lane. `lane_buffer` holds
// the address of each lane's word buffer, `word` the lanes' word indices.
VESKO_AVX512 inline StepNormals step_normals(Streams& streams, __m512i lane_buffer, __m512i& word, unsigned live,
                                             const LayerBounds* bounds) {
    // Every lane reads its next four words. A live lane has at least two
    // words left, or none with its index at the end of the buffer: the read
    // stays inside its stream object (the key follows the buffer), and a
    // lane short of six words is redrawn.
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
    const __mmask8 enough =
        _mm512_cmple_epu64_mask(word, _mm512_set1_epi64(RandomStream::BUFFER_WORDS - STEP_WORDS));
    const unsigned redo = live & ~static_cast<unsigned>(inside_x & inside_y & inside_z & enough);
    // Idle lanes stay where they are, so their reads stay inside their stream.
    word = _mm512_mask_add_epi64(word, static_cast<__mmask8>(live), word, _mm512_set1_epi64(STEP_WORDS));
    if (redo != 0) [[unlikely]] {
        // Copies: only they have their address taken, so the lane state
        // stays in registers on the common path.
        __m512i redo_word = _mm512_sub_epi64(word, _mm512_set1_epi64(STEP_WORDS));
        StepNormals redone = normals;
        redraw_lanes(streams, redo, redo_word, redone);
        word = _mm512_mask_mov_epi64(word, static_cast<__mmask8>(redo), redo_word);
        normals = redone;
    }
    return normals;
}

}  // namespace

VESKO_AVX512 void first_passage_values_avx512(const FirstPassageSetup& setup, std::uint64_t seed,
                                              std::uint64_t first, std::size_t count, double* out) {
    if (count == 0) return;
    const BrownianConstants& c = setup.constants;
    check_sigma(c.sigma);
    const LayerBounds* bounds = layer_bounds();

    Streams streams = []<std::size_t... L>(std::index_sequence<L...>) {
        return Streams{((void)L, RandomStream::from_seed(0))...};
    }(std::make_index_sequence<LANES>{});
    Lanes buffers;
    for (std::size_t l = 0; l < LANES; ++l)
        buffers.u[l] = reinterpret_cast<std::uintptr_t>(&streams[l]) + RandomStream::buffer_offset();
    const __m512i lane_buffer = buffers.epi;

    // Lane state. A lane whose replica has ended takes the next one, at the
    // origin with step count 1 and a fresh stream; it stays idle when the
    // batch is exhausted.
    std::array<std::size_t, LANES> slot{};
    std::size_t next = 0;
    unsigned live = 0;
    Lanes x{}, y{}, z{}, r2{}, steps{}, word{};
    const auto relaunch = [&](unsigned ended) {
        for (unsigned lanes = ended; lanes != 0; lanes &= lanes - 1) {
            const auto l = static_cast<unsigned>(__builtin_ctz(lanes));
            if (live & (1u << l)) out[slot[l]] = setup.dt * static_cast<double>(steps.u[l]);
            live &= ~(1u << l);
            if (next == count) continue;
            const std::size_t j = next++;
            streams[l] = RandomStream::from_seed(stream_seed(seed, first + j));
            x.d[l] = y.d[l] = z.d[l] = r2.d[l] = 0.0;
            steps.u[l] = 1;
            word.u[l] = streams[l].word_index();
            slot[l] = j;
            live |= 1u << l;
        }
    };
    relaunch((1u << LANES) - 1);

    const __m512d one = _mm512_set1_pd(1.0);
    const __m512d zero = _mm512_setzero_pd();
    const __m512i sign = _mm512_castpd_si512(_mm512_set1_pd(-0.0));
    const __m512d six_barrier = _mm512_set1_pd(c.six_barrier);
    const __m512d r_b = _mm512_set1_pd(c.r_b);
    const __m512d drift = _mm512_set1_pd(c.drift);
    const __m512d sigma = _mm512_set1_pd(c.sigma);
    const __m512d escape_r2 = _mm512_set1_pd(c.escape_r2);
    const __m512i max_steps = _mm512_set1_epi64(static_cast<long long>(setup.max_steps));
    const __m512i one_step = _mm512_set1_epi64(1);

    __m512d px = x.pd, py = y.pd, pz = z.pd, pr2 = r2.pd;
    __m512i step_count = steps.epi, words = word.epi;
    std::uint64_t rounds = 0;
    while (live != 0) {
        // Force factor -(1 - s) (6 barrier s) / r_b / r; zero force at the centre.
        const __m512d r = _mm512_sqrt_pd(pr2);
        const __m512d s = _mm512_div_pd(r, r_b);
        const __m512d inward = _mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(_mm512_sub_pd(one, s)), sign));
        const __m512d factor = _mm512_div_pd(_mm512_div_pd(_mm512_mul_pd(inward, _mm512_mul_pd(six_barrier, s)), r_b), r);
        const __mmask8 off_centre = _mm512_cmp_pd_mask(pr2, zero, _CMP_NLE_UQ);
        const __m512d fx = _mm512_maskz_mul_pd(off_centre, factor, px);
        const __m512d fy = _mm512_maskz_mul_pd(off_centre, factor, py);
        const __m512d fz = _mm512_maskz_mul_pd(off_centre, factor, pz);

        // normal(0, sigma) = 0 + sigma z, drawn x, y, z.
        const StepNormals n = step_normals(streams, lane_buffer, words, live, bounds);
        px = _mm512_add_pd(_mm512_add_pd(px, _mm512_mul_pd(fx, drift)), _mm512_add_pd(zero, _mm512_mul_pd(sigma, n.x)));
        py = _mm512_add_pd(_mm512_add_pd(py, _mm512_mul_pd(fy, drift)), _mm512_add_pd(zero, _mm512_mul_pd(sigma, n.y)));
        pz = _mm512_add_pd(_mm512_add_pd(pz, _mm512_mul_pd(fz, drift)), _mm512_add_pd(zero, _mm512_mul_pd(sigma, n.z)));
        pr2 = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(px, px), _mm512_mul_pd(py, py)), _mm512_mul_pd(pz, pz));

        const __mmask8 lanes = static_cast<__mmask8>(live);
        const unsigned ended = _mm512_mask_cmp_pd_mask(lanes, pr2, escape_r2, _CMP_GE_OQ) |
                               _mm512_mask_cmpeq_epu64_mask(lanes, step_count, max_steps);
        step_count = _mm512_add_epi64(step_count, one_step);
        if (ended != 0) [[unlikely]] {
            x.pd = px, y.pd = py, z.pd = pz, r2.pd = pr2, steps.epi = _mm512_sub_epi64(step_count, one_step);
            word.epi = words;
            relaunch(ended);
            steps.epi = _mm512_mask_add_epi64(steps.epi, static_cast<__mmask8>(live & ~ended), steps.epi, one_step);
            px = x.pd, py = y.pd, pz = z.pd, pr2 = r2.pd, step_count = steps.epi, words = word.epi;
        }
        if (++rounds % INTERRUPTION_INTERVAL == 0) interruption_point();
    }
}

}  // namespace vesko

#else

#include "pocket/replica_lanes.hpp"

namespace vesko {

void first_passage_values_avx512(const FirstPassageSetup& setup, std::uint64_t seed, std::uint64_t first,
                                 std::size_t count, double* out) {
    run_replicas_in_lanes<FirstPassageTrajectory, 4>(setup, seed, first, count, out);
}

}  // namespace vesko

#endif
