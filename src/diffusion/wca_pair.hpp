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
// (signed zeros and NaN included) but without the library call, which the
// compiler will not inline without SSE4.1.
inline double round_half_away(double q) {
    const double magnitude = std::fabs(q);
    // From 2^52 on every double is an integer; infinities and NaN pass through.
    if (!(magnitude < 4503599627370496.0)) return q;
    const double whole = static_cast<double>(static_cast<std::int64_t>(magnitude));
    // magnitude - whole is exact: both lie in the same binade or whole is 0.
    const double rounded = magnitude - whole >= 0.5 ? whole + 1.0 : whole;
    return std::copysign(rounded, q);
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

// Force of the crowder at c on a tracer at (x, y, z). Returns false when the
// crowder adds nothing (r2 >= rc2 or r2 <= 0); a NaN r2 passes neither test
// and so adds its NaN force.
inline bool wca_pair_force(double x, double y, double z, const Vector3& c, const WcaCore& core,
                           Vector3& force) {
    double dx = x - c.x;
    dx = dx - round_half_away(dx / core.box_l) * core.box_l;
    double dy = y - c.y;
    dy = dy - round_half_away(dy / core.box_l) * core.box_l;
    double dz = z - c.z;
    dz = dz - round_half_away(dz / core.box_l) * core.box_l;
    const double r2 = (dx * dx + dy * dy) + dz * dz;
    if (r2 >= core.rc2 || r2 <= 0.0) return false;
    const double s = core.s2 / r2;
    const double s3 = (s * s) * s;
    const double f = (((s3 + s3) * s3) - s3) * core.e24 / r2;
    force = {dx * f, dy * f, dz * f};
    return true;
}

}  // namespace vesko
