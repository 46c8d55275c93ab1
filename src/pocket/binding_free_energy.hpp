#pragma once
// The binding free energy of the pocket's well by a radial Boltzmann integral.

#include <cstdint>

namespace vesko {

// -kt ln Z, Z the integral of 4 pi r^2 exp(-W(r) / kt) over the ball of radius
// r_b (trapezoid rule, max(n, 2) intervals) over the standard-state volume v0,
// with the well W(r) = well_depth (3s^2 - 2s^3 - 1), s = r / r_b.
double binding_free_energy(double r_b, double well_depth, double kt, double v0, std::uint64_t n);

}  // namespace vesko
