#pragma once
// Crowders screened two lanes at a time (SSE2, part of every x86-64). Lane by
// lane the arithmetic is exactly that of wca_pair_force: IEEE operations give
// the same bits in a vector lane as in a scalar register, and nothing is
// contracted or reassociated. A scan that screens crowders this way and adds
// the forces of the hits one by one in crowder order therefore gives the
// plain scan's force to the bit. Without SSE2 the scalar pair is used.

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/vector3.hpp"
#include "diffusion/wca_pair.hpp"

namespace vesko::lanes {

#if defined(__SSE2__)

// round_half_away in each lane (comparison masks select lanes).
[[gnu::always_inline]] inline __m128d round_half_away(__m128d q) {
    const __m128d sign_bit = _mm_set1_pd(-0.0);
    const __m128d two_pow_52 = _mm_set1_pd(4503599627370496.0);
    const __m128d magnitude = _mm_andnot_pd(sign_bit, q);
    const __m128d small = _mm_cmplt_pd(magnitude, two_pow_52);
    const __m128d clamped = _mm_and_pd(magnitude, small);
    const __m128d even = _mm_sub_pd(_mm_add_pd(clamped, two_pow_52), two_pow_52);
    const __m128d tie_down = _mm_cmpeq_pd(_mm_sub_pd(clamped, even), _mm_set1_pd(0.5));
    const __m128d rounded = _mm_add_pd(even, _mm_and_pd(tie_down, _mm_set1_pd(1.0)));
    const __m128d signed_rounded = _mm_or_pd(rounded, _mm_and_pd(q, sign_bit));
    return _mm_or_pd(_mm_and_pd(small, signed_rounded), _mm_andnot_pd(small, q));
}

// d = t - c under the minimum image, in each lane.
[[gnu::always_inline]] inline __m128d minimum_image(__m128d t, __m128d c, __m128d box_l) {
    const __m128d d = _mm_sub_pd(t, c);
    return _mm_sub_pd(d, _mm_mul_pd(round_half_away(_mm_div_pd(d, box_l)), box_l));
}

#endif

// Calls on_hit(i, force) for every crowder i of [0, count) inside the cut-off,
// in ascending i. `source` gives crowder i as source.x(i), .y(i), .z(i).
template <class Source, class OnHit>
[[gnu::always_inline]] inline void scan(double x, double y, double z, const Source& source, std::size_t count,
                                        const WcaCore& core, OnHit&& on_hit) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128d tx = _mm_set1_pd(x);
    const __m128d ty = _mm_set1_pd(y);
    const __m128d tz = _mm_set1_pd(z);
    const __m128d box_l = _mm_set1_pd(core.box_l);
    const __m128d rc2 = _mm_set1_pd(core.rc2);
    const __m128d zero = _mm_setzero_pd();
    // Four crowders an iteration, as two independent pairs of lanes.
    for (; i + 4 <= count; i += 4) {
        const __m128d dx0 = minimum_image(tx, _mm_set_pd(source.x(i + 1), source.x(i)), box_l);
        const __m128d dx1 = minimum_image(tx, _mm_set_pd(source.x(i + 3), source.x(i + 2)), box_l);
        const __m128d dy0 = minimum_image(ty, _mm_set_pd(source.y(i + 1), source.y(i)), box_l);
        const __m128d dy1 = minimum_image(ty, _mm_set_pd(source.y(i + 3), source.y(i + 2)), box_l);
        const __m128d dz0 = minimum_image(tz, _mm_set_pd(source.z(i + 1), source.z(i)), box_l);
        const __m128d dz1 = minimum_image(tz, _mm_set_pd(source.z(i + 3), source.z(i + 2)), box_l);
        const __m128d r20 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(dx0, dx0), _mm_mul_pd(dy0, dy0)), _mm_mul_pd(dz0, dz0));
        const __m128d r21 = _mm_add_pd(_mm_add_pd(_mm_mul_pd(dx1, dx1), _mm_mul_pd(dy1, dy1)), _mm_mul_pd(dz1, dz1));
        const int outside = _mm_movemask_pd(_mm_or_pd(_mm_cmpge_pd(r20, rc2), _mm_cmple_pd(r20, zero))) |
                            (_mm_movemask_pd(_mm_or_pd(_mm_cmpge_pd(r21, rc2), _mm_cmple_pd(r21, zero))) << 2);
        if (outside == 0xF) [[likely]]
            continue;
        alignas(16) double dx[4], dy[4], dz[4], r2[4];
        _mm_store_pd(dx, dx0), _mm_store_pd(dx + 2, dx1);
        _mm_store_pd(dy, dy0), _mm_store_pd(dy + 2, dy1);
        _mm_store_pd(dz, dz0), _mm_store_pd(dz + 2, dz1);
        _mm_store_pd(r2, r20), _mm_store_pd(r2 + 2, r21);
        for (std::size_t k = 0; k < 4; ++k) {
            if (!((outside >> k) & 1)) on_hit(i + k, wca_force(dx[k], dy[k], dz[k], r2[k], core));
        }
    }
#endif
    for (; i < count; ++i) {
        Vector3 force;
        if (wca_pair_force(x, y, z, Vector3{source.x(i), source.y(i), source.z(i)}, core, force)) on_hit(i, force);
    }
}

}  // namespace vesko::lanes
