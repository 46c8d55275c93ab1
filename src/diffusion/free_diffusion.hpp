#pragma once
// Brownian tracer in free space: D_eff = MSD / (6 t) over many replicas.

#include <cstdint>

#include "diffusion/diffusion.hpp"

namespace vesko {

// Shared read-only by every worker of one call.
struct FreeParams {
    std::uint64_t seed;
    std::uint64_t steps;
    double d0;
    double dt;
};

// Squared displacement of replica `index` after `steps` steps from the origin.
double free_replica(const FreeParams& params, std::uint64_t index);

}  // namespace vesko
