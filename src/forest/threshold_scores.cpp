/*
 * Scores a batch of thresholds of one feature with GCC vector extensions, where score_thresholds
 * picks the kernel of the active instruction set, score_thresholds_on grows the scratch lists to
 * the node size and dispatches, and each kernel runs score_lane_groups at its own width. A group
 * of V vectors of W lanes shares one filtering pass that copies into scratch only the samples that
 * can fall on each side for some lane. Two passes per side then form sums and squared deviations,
 * with a sample on the other side adding -0.0. Scores are written back only for real lanes.
 */
#include "forest/threshold_scores.hpp"

#include <cstring>

namespace vesko {
namespace {

// Lanes of W doubles. The kernel below is always inlined into the functions
// compiled for each instruction set, so each copy uses its own registers.
template <int W>
struct Lanes {
    // Arithmetic on this type acts lane by lane, and a comparison yields a lane mask that the ?:
    // selects below use.
    typedef double type __attribute__((vector_size(W * sizeof(double))));
};

// Independent accumulator chains per pass: enough to hide the add latency.
// A few thresholds (the usual survivors of the error brackets) take one.
constexpr int GROUP_VECTORS = 4;

// Works in groups of G = V * W thresholds; with W = 4, V = 4 and 37 thresholds the groups start at
// 0, 16 and 32, and the last has 5 real lanes plus 11 copies of threshold 36.
template <int W, int V>
[[gnu::always_inline]] inline void score_lane_groups(const double* xs, const double* ys, std::size_t n,
                                                     const double* thresholds, const std::uint64_t* left_counts,
                                                     std::size_t count, double* scores, ScoreScratch& scratch) {
    using vd = typename Lanes<W>::type;
    constexpr std::size_t G = static_cast<std::size_t>(V) * W;

    vd neg_zero;
    // Adding -0.0 leaves every double's bits as they are, +0.0 included, so it serves both as the
    // start of a sum and as the term of an excluded sample.
    for (int k = 0; k < W; ++k) neg_zero[k] = -0.0;

    double* left_x = scratch.left_x.data();
    double* left_y = scratch.left_y.data();
    double* right_x = scratch.right_x.data();
    double* right_y = scratch.right_y.data();

    for (std::size_t first = 0; first < count; first += G) {
        const std::size_t lanes = count - first < G ? count - first : G;
        // Lanes past the last threshold repeat it; their scores are dropped.
        alignas(64) double thr[G];
        alignas(64) double n_left[G];
        alignas(64) double n_right[G];
        alignas(64) double out[G];
        double t_lo = thresholds[first];
        double t_hi = thresholds[first];
        for (std::size_t j = 0; j < G; ++j) {
            // Clamps padding lanes to the last real threshold, which keeps them inside t_lo..t_hi
            // and gives them valid counts.
            const std::size_t at = first + (j < lanes ? j : lanes - 1);
            thr[j] = thresholds[at];
            n_left[j] = static_cast<double>(left_counts[at]);
            // The header requires 0 < left_counts[j] < n, so neither count is zero when the means
            // and variances divide by them.
            n_right[j] = static_cast<double>(n - left_counts[at]);
            if (thr[j] < t_lo) t_lo = thr[j];
            if (thr[j] > t_hi) t_hi = thr[j];
        }

        // Only samples that go left for some lane can change a left sum, and
        // likewise on the right: keep each side's candidates in list order.
        std::size_t n_left_list = 0;
        std::size_t n_right_list = 0;
        // Writes unconditionally and advances only for kept samples, so scratch must hold n
        // entries (reserved before dispatch); with thresholds 1.5 and 2.5 an entry 1 lands only in
        // the left list, 3 only in the right, and 2 in both.
        for (std::size_t i = 0; i < n; ++i) {
            const double x = xs[i];
            const double y = ys[i];
            left_x[n_left_list] = x;
            left_y[n_left_list] = y;
            n_left_list += (x <= t_hi);
            right_x[n_right_list] = x;
            right_y[n_right_list] = y;
            // An entry at or below every threshold is left for all lanes and never adds to a right
            // sum; a NaN fails every <= and so sits only in the right list, matching every lane.
            n_right_list += !(x <= t_lo);
        }

        vd t[V], nl[V], nr[V];
        // The buffers hold exactly V * W doubles, the size of the vector arrays.
        std::memcpy(t, thr, sizeof t);
        std::memcpy(nl, n_left, sizeof nl);
        std::memcpy(nr, n_right, sizeof nr);

        // First pass: each side's sum of targets, from -0.0 in list order.
        vd sum_l[V], sum_r[V];
        for (int v = 0; v < V; ++v) sum_l[v] = sum_r[v] = neg_zero;
        for (std::size_t i = 0; i < n_left_list; ++i) {
            // The scalar plus neg_zero broadcasts it to every lane with its bits unchanged.
            const vd x = left_x[i] + neg_zero;
            const vd y = left_y[i] + neg_zero;
            // Skipped samples add -0.0, and the list keeps list order, so each lane's sum has the
            // bits of a sum over that side alone.
            for (int v = 0; v < V; ++v) sum_l[v] += (x <= t[v]) ? y : neg_zero;
        }
        for (std::size_t i = 0; i < n_right_list; ++i) {
            const vd x = right_x[i] + neg_zero;
            const vd y = right_y[i] + neg_zero;
            for (int v = 0; v < V; ++v) sum_r[v] += (x <= t[v]) ? neg_zero : y;
        }
        vd mean_l[V], mean_r[V];
        for (int v = 0; v < V; ++v) {
            mean_l[v] = sum_l[v] / nl[v];
            mean_r[v] = sum_r[v] / nr[v];
        }

        // Second pass: squared deviations from each lane's own side mean.
        vd dev_l[V], dev_r[V];
        for (int v = 0; v < V; ++v) dev_l[v] = dev_r[v] = neg_zero;
        for (std::size_t i = 0; i < n_left_list; ++i) {
            const vd x = left_x[i] + neg_zero;
            const vd y = left_y[i] + neg_zero;
            for (int v = 0; v < V; ++v) {
                const vd d = y - mean_l[v];
                // Deviations use each lane's own mean, making the variance two-pass as an explicit
                // partition would compute it.
                dev_l[v] += (x <= t[v]) ? d * d : neg_zero;
            }
        }
        for (std::size_t i = 0; i < n_right_list; ++i) {
            const vd x = right_x[i] + neg_zero;
            const vd y = right_y[i] + neg_zero;
            for (int v = 0; v < V; ++v) {
                const vd d = y - mean_r[v];
                dev_r[v] += (x <= t[v]) ? neg_zero : d * d;
            }
        }

        vd score[V];
        for (int v = 0; v < V; ++v) {
            const vd var_l = dev_l[v] / nl[v];
            const vd var_r = dev_r[v] / nr[v];
            // Divides by the count and multiplies back instead of using dev directly, following
            // the score var_L * n_L + var_R * n_R; the two roundings can differ from dev in the
            // last bits.
            score[v] = var_l * nl[v] + var_r * nr[v];
        }
        std::memcpy(out, score, sizeof out);
        // Only real lanes are stored, so scores needs just count entries.
        for (std::size_t j = 0; j < lanes; ++j) scores[first + j] = out[j];
    }
}

template <int W>
[[gnu::always_inline]] inline void score_all_lanes(const double* xs, const double* ys, std::size_t n,
                                                   const double* thresholds, const std::uint64_t* left_counts,
                                                   std::size_t count, double* scores, ScoreScratch& scratch) {
    // Few thresholds take a single vector: three thresholds at W = 4 run one group of 4 lanes
    // rather than 16.
    if (count <= static_cast<std::size_t>(W))
        score_lane_groups<W, 1>(xs, ys, n, thresholds, left_counts, count, scores, scratch);
    else
        score_lane_groups<W, GROUP_VECTORS>(xs, ys, n, thresholds, left_counts, count, scores, scratch);
}

void score_portable(const double* xs, const double* ys, std::size_t n, const double* thresholds,
                    const std::uint64_t* left_counts, std::size_t count, double* scores, ScoreScratch& scratch) {
    score_all_lanes<2>(xs, ys, n, thresholds, left_counts, count, scores, scratch);
}

#if VESKO_X86_KERNELS
VESKO_AVX2 void score_avx2(const double* xs, const double* ys, std::size_t n, const double* thresholds,
                           const std::uint64_t* left_counts, std::size_t count, double* scores, ScoreScratch& scratch) {
    score_all_lanes<4>(xs, ys, n, thresholds, left_counts, count, scores, scratch);
}

VESKO_AVX512 void score_avx512(const double* xs, const double* ys, std::size_t n, const double* thresholds,
                               const std::uint64_t* left_counts, std::size_t count, double* scores,
                               ScoreScratch& scratch) {
    score_all_lanes<8>(xs, ys, n, thresholds, left_counts, count, scores, scratch);
}
#endif

}  // namespace

// The four lists are always resized together, so left_x's size stands for all of them; they only
// grow.
void ScoreScratch::reserve(std::size_t n_samples) {
    if (left_x.size() >= n_samples) return;
    left_x.resize(n_samples);
    left_y.resize(n_samples);
    right_x.resize(n_samples);
    right_y.resize(n_samples);
}

void score_thresholds_on(Isa isa, const double* xs, const double* ys, std::size_t n, const double* thresholds,
                         const std::uint64_t* left_counts, std::size_t count, double* scores, ScoreScratch& scratch) {
    // Returns before touching scratch, so an empty batch allocates nothing.
    if (count == 0) return;
    scratch.reserve(n);
    // Without the x86 kernels every isa falls to the portable two-lane kernel.
    switch (isa) {
#if VESKO_X86_KERNELS
        case Isa::avx512: score_avx512(xs, ys, n, thresholds, left_counts, count, scores, scratch); return;
        case Isa::avx2: score_avx2(xs, ys, n, thresholds, left_counts, count, scores, scratch); return;
#endif
        default: score_portable(xs, ys, n, thresholds, left_counts, count, scores, scratch); return;
    }
}

void score_thresholds(const double* xs, const double* ys, std::size_t n, const double* thresholds,
                      const std::uint64_t* left_counts, std::size_t count, double* scores, ScoreScratch& scratch) {
    score_thresholds_on(active_isa(), xs, ys, n, thresholds, left_counts, count, scores, scratch);
}

}  // namespace vesko
