#pragma once
// The pocket: a ball of radius r_b about the origin whose energy rises from 0
// at the centre to `barrier` (k_B T = 1) at the rim, U(r) = barrier (3s^2 - 2s^3)
// with s = r / r_b, and the overdamped Euler-Maruyama step of a ligand in it.
// Every kinetic observable of the pocket is a loop of these steps.

#include <cmath>

#include "core/vector3.hpp"
#include "rng/random_stream.hpp"

namespace vesko {

struct PocketParams {
    double barrier;
    double r_b;
    double d0;
    double dt;
};

// The numbers a step needs, derived once per trajectory.
struct BrownianConstants {
    double drift;        // d0 * dt: mobility times time step
    double sigma;        // sqrt((d0 + d0) * dt): deviation of each noise component
    double six_barrier;  // 6 * barrier
    double r_b;
    double escape_r2;  // r_b * r_b

    explicit BrownianConstants(const PocketParams& p)
        : drift(p.d0 * p.dt),
          sigma(std::sqrt((p.d0 + p.d0) * p.dt)),
          six_barrier(6.0 * p.barrier),
          r_b(p.r_b),
          escape_r2(p.r_b * p.r_b) {}
};

inline double squared_distance(const Vector3& p) { return (p.x * p.x + p.y * p.y) + p.z * p.z; }

// The pocket force -dU/dr is factor * position, with the radial factor
// -(1 - s) (6 barrier s) / r_b / r at squared distance r2 > 0 (s = r / r_b).
inline double pocket_force_factor(double r2, const BrownianConstants& c) {
    const double r = std::sqrt(r2);
    const double s = r / c.r_b;
    return -(1.0 - s) * (c.six_barrier * s) / c.r_b / r;
}

// The force at `position`, whose squared distance from the centre is r2, from
// a factor computed for that r2; zero at the centre (r2 <= 0), where the
// factor is not used.
inline Vector3 pocket_force_from_factor(const Vector3& position, double r2, double factor) {
    if (r2 <= 0.0) return Vector3{0.0, 0.0, 0.0};
    return Vector3{factor * position.x, factor * position.y, factor * position.z};
}

// The pocket force, given the squared distance r2 of `position` from the
// centre (loops already know it from their escape test).
inline Vector3 pocket_force(const Vector3& position, double r2, const BrownianConstants& c) {
    if (r2 <= 0.0) return Vector3{0.0, 0.0, 0.0};
    return pocket_force_from_factor(position, r2, pocket_force_factor(r2, c));
}

inline Vector3 pocket_force(const Vector3& position, const BrownianConstants& c) {
    return pocket_force(position, squared_distance(position), c);
}

inline Vector3 pocket_force(const Vector3& position, const PocketParams& params) {
    return pocket_force(position, BrownianConstants(params));
}

// One step under the total force `force`: old + force * (d0 dt) + noise, the
// three noise values drawn in the order x, y, z.
inline Vector3 step_under_force(const Vector3& position, const Vector3& force, const BrownianConstants& c,
                                RandomStream& stream) {
    const double noise_x = stream.normal(0.0, c.sigma);
    const double noise_y = stream.normal(0.0, c.sigma);
    const double noise_z = stream.normal(0.0, c.sigma);
    return Vector3{(position.x + force.x * c.drift) + noise_x, (position.y + force.y * c.drift) + noise_y,
                   (position.z + force.z * c.drift) + noise_z};
}

// The pocket force plus a push (component by component).
inline Vector3 add_push(const Vector3& pocket, const Vector3& push) {
    return Vector3{pocket.x + push.x, pocket.y + push.y, pocket.z + push.z};
}

// Plain Brownian dynamics: the pocket force alone (no extra force is added).
inline Vector3 brownian_step(const Vector3& position, const BrownianConstants& c, RandomStream& stream) {
    return step_under_force(position, pocket_force(position, c), c, stream);
}

// Brownian dynamics with an extra force (the tauRAMD push).
inline Vector3 brownian_step(const Vector3& position, const Vector3& extra_force, const BrownianConstants& c,
                             RandomStream& stream) {
    return step_under_force(position, add_push(pocket_force(position, c), extra_force), c, stream);
}

// Reaching the rim exactly counts; a NaN distance never does.
inline bool has_escaped(double r2, const BrownianConstants& c) { return r2 >= c.escape_r2; }

inline bool has_escaped(const Vector3& position, const BrownianConstants& c) {
    return has_escaped(squared_distance(position), c);
}

inline bool has_escaped(const Vector3& position, const PocketParams& params) {
    return squared_distance(position) >= params.r_b * params.r_b;
}

}  // namespace vesko
