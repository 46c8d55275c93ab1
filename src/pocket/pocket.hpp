#pragma once
// CONTRACT HEADER (to be completed by the pocket implementation).

#include <cstdint>
#include <vector>

#include "core/vector3.hpp"

namespace vesko {

struct PocketParams {
    double barrier;
    double r_b;
    double d0;
    double dt;
};

// One recorded trajectory; refuses (MemoryRefused) a path whose worst case
// exceeds the VESKO_MAX_BYTES cap at 24 bytes a point.
std::vector<Vector3> escape_path(const PocketParams& params, double accel,
                                 std::uint64_t reorient_steps, std::uint64_t max_steps,
                                 std::uint64_t stride, std::uint64_t seed);

double mean_residence_time(const PocketParams& params, std::uint64_t max_steps,
                           std::uint64_t replicas, std::uint64_t seed);

double tauramd_egress_time(const PocketParams& params, double accel,
                           std::uint64_t reorient_steps, std::uint64_t max_steps,
                           std::uint64_t replicas, std::uint64_t seed);

double binding_free_energy(double r_b, double well_depth, double kt, double v0, std::uint64_t n);

}  // namespace vesko
