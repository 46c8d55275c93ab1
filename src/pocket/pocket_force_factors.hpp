#pragma once
// The radial force factors of several trajectories at once. Packed square
// roots and divisions are correctly rounded element by element, exactly like
// their scalar forms, so each factor has the bits of pocket_force_factor; the
// packed forms just share the divider, which a Brownian step leans on hardest.

#include <array>
#include <cstddef>

#include "pocket/pocket_model.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vesko {

// The vectors are assembled from scalars, not loaded from memory: the r2
// values were just stored one by one, and a wide load of narrow stores would
// stall on store forwarding.
template <std::size_t N>
inline void pocket_force_factors(const std::array<double, N>& r2, std::array<double, N>& factor,
                                 const BrownianConstants& c) {
#if defined(__SSE2__)
    static_assert(N % 2 == 0, "factors are computed two at a time");
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d six_barrier = _mm_set1_pd(c.six_barrier);
    const __m128d r_b = _mm_set1_pd(c.r_b);
    const __m128d sign = _mm_set1_pd(-0.0);
    for (std::size_t l = 0; l < N; l += 2) {
        const __m128d r = _mm_sqrt_pd(_mm_set_pd(r2[l + 1], r2[l]));
        const __m128d s = _mm_div_pd(r, r_b);
        const __m128d inward = _mm_xor_pd(_mm_sub_pd(one, s), sign);  // -(1 - s)
        const __m128d f = _mm_div_pd(_mm_div_pd(_mm_mul_pd(inward, _mm_mul_pd(six_barrier, s)), r_b), r);
        factor[l] = _mm_cvtsd_f64(f);
        factor[l + 1] = _mm_cvtsd_f64(_mm_unpackhi_pd(f, f));
    }
#else
    for (std::size_t l = 0; l < N; ++l) factor[l] = pocket_force_factor(r2[l], c);
#endif
}

}  // namespace vesko
