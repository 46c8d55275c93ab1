#pragma once
// The diffusion observables as the module calls them.

#include <cstdint>
#include <vector>

#include "core/vector3.hpp"

namespace vesko {

// MSD / (6 t) of a free Brownian tracer; recovers d0.
double free_diffusion_deff(double d0, double dt, std::uint64_t steps, std::uint64_t replicas, std::uint64_t seed);

// MSD / (6 t) of a tracer among fixed WCA crowders in a periodic box. Fails
// the call when VESKO_MAX_BYTES cannot hold one replica, or when 2 d0 dt gives
// no finite noise amplitude.
double crowded_diffusion_deff(double d0, double dt, std::uint64_t steps, std::uint64_t replicas, double box_l,
                              std::vector<Vector3> crowders, double sigma, double eps, std::uint64_t seed);

}  // namespace vesko
