#pragma once
// CONTRACT HEADER (to be completed by the diffusion implementation).

#include <cstdint>
#include <vector>

#include "core/vector3.hpp"

namespace vesko {

double free_diffusion_deff(double d0, double dt, std::uint64_t steps, std::uint64_t replicas,
                           std::uint64_t seed);

double crowded_diffusion_deff(double d0, double dt, std::uint64_t steps, std::uint64_t replicas,
                              double box_l, std::vector<Vector3> crowders, double sigma,
                              double eps, std::uint64_t seed);

}  // namespace vesko
