#pragma once
// The force of one crowder on the tracer: minimum-image separation in the
// periodic box, then the Weeks-Chandler-Andersen core inside its cut-off.
// Both crowder searches (the plain scan and the cell list) evaluate a pair with
// exactly this code, which is what makes their forces identical to the bit.

#include <cmath>
#include <cstdint>

#include "core/vector3.hpp"

namespace vesko {

// The f64 nearest to 2^(1/6): the WCA core ends at the Lennard-Jones minimum.
inline constexpr double WCA_CUTOFF_FACTOR = 1.122462048309373;
inline constexpr double WCA_FORCE_PREFACTOR = 24.0;

// Nearest integer with halves rounded away from zero, bit for bit std::round
// (signed zeros and NaN included), without the library call (the compiler
// inlines none without SSE4.1) and without branches: the fractional parts of
// minimum-image quotients are as good as random, and a mispredicted branch per
// axis would cost more than the whole pair. The lane version in wca_lanes.hpp
// is the same formula.
inline double round_half_away(double q) {
    constexpr double TWO_POW_52 = 4503599627370496.0;  // from here on every double is an integer
    const double magnitude = std::fabs(q);
    const bool small = magnitude < TWO_POW_52;  // false for infinities and NaN too
    const double clamped = small ? magnitude : 0.0;
    // Adding 2^52 rounds to an integer, ties to even; the difference is exact.
    const double even = (clamped + TWO_POW_52) - TWO_POW_52;
    // clamped - even is exact too; 0.5 means a tie that went down to even.
    const double up = clamped - even == 0.5 ? 1.0 : 0.0;
    return small ? std::copysign(even + up, q) : q;
}

// Per-replica constants of the WCA core.
struct WcaCore {
    double box_l;
    double rc2;  // (WCA_CUTOFF_FACTOR * sigma) squared
    double s2;   // sigma * sigma
    double e24;  // eps * 24

    static WcaCore make(double box_l, double sigma, double eps) {
        const double rc = WCA_CUTOFF_FACTOR * sigma;
        return {box_l, rc * rc, sigma * sigma, eps * WCA_FORCE_PREFACTOR};
    }
};

// False when the crowder adds nothing: r2 >= rc2 or r2 <= 0. A NaN r2 passes
// neither test.
inline bool wca_within_cutoff(double r2, const WcaCore& core) { return !(r2 >= core.rc2 || r2 <= 0.0); }

// The WCA force at minimum-image separation (dx, dy, dz), r2 = |d|^2, pointing
// from the crowder towards the tracer.
inline Vector3 wca_force(double dx, double dy, double dz, double r2, const WcaCore& core) {
    const double s = core.s2 / r2;
    const double s3 = (s * s) * s;
    const double f = (((s3 + s3) * s3) - s3) * core.e24 / r2;
    return {dx * f, dy * f, dz * f};
}

// Force of the crowder at c on a tracer at (x, y, z). Returns false when the
// crowder adds nothing (r2 >= rc2 or r2 <= 0); a NaN r2 passes neither test
// and so adds its NaN force.
inline bool wca_pair_force(double x, double y, double z, const Vector3& c, const WcaCore& core, Vector3& force) {
    double dx = x - c.x;
    dx = dx - round_half_away(dx / core.box_l) * core.box_l;
    double dy = y - c.y;
    dy = dy - round_half_away(dy / core.box_l) * core.box_l;
    double dz = z - c.z;
    dz = dz - round_half_away(dz / core.box_l) * core.box_l;
    const double r2 = (dx * dx + dy * dy) + dz * dz;
    if (!wca_within_cutoff(r2, core)) return false;
    force = wca_force(dx, dy, dz, r2, core);
    return true;
}

}  // namespace vesko
