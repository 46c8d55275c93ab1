#pragma once
// The replica kernels of the catalogue (observables.toml) for the module's own
// observables: each wraps the very kernel of the module's mean.
//
// A replica kernel of the catalogue is built from the seed and the
// observable's parameters in the catalogue's order, and provides
//   static constexpr std::size_t UNIT       -- replicas a sampler unit takes
//   double operator()(std::uint64_t k)      -- replica k's value, for the sums
//                                              (and MAX_BATCH with values(), if
//                                              it runs batches; see ensemble_sum)
//   void sample(ReplicaSelection, std::size_t n, double* out, bool* escaped,
//               std::uint64_t* counts)      -- the values of a selection, with
//                                              escape flags and the integer
//                                              column when asked for

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/vector3.hpp"
#include "diffusion/crowded_diffusion.hpp"
#include "diffusion/crowder_cells.hpp"
#include "diffusion/free_diffusion.hpp"
#include "ensemble/replica_selection.hpp"
#include "pocket/egress_time.hpp"
#include "pocket/residence_time.hpp"

namespace vesko {

// Scalar kernels sample one replica after another, in units of this many.
inline constexpr std::size_t SCALAR_UNIT = 16;

struct ResidenceReplicas : ResidenceKernel {
    static constexpr std::size_t UNIT = MAX_BATCH;

    ResidenceReplicas(std::uint64_t seed_, double barrier, double r_b, double d0, double dt, std::uint64_t max_steps)
        : ResidenceKernel{
              FirstPassageSetup(PocketParams{.barrier = barrier, .r_b = r_b, .d0 = d0, .dt = dt}, max_steps), seed_} {}

    void sample(ReplicaSelection replicas, std::size_t n, double* out, bool* escaped, std::uint64_t*) const {
        ResidenceKernel::sample(replicas, n, out, escaped);
    }
};

struct EgressReplicas : EgressKernel {
    static constexpr std::size_t UNIT = MAX_BATCH;

    EgressReplicas(std::uint64_t seed_, double barrier, double r_b, double d0, double dt, double accel,
                   std::uint64_t reorient_steps, std::uint64_t max_steps)
        : EgressKernel{EgressSetup(PocketParams{.barrier = barrier, .r_b = r_b, .d0 = d0, .dt = dt}, accel,
                                   reorient_steps, max_steps),
                       seed_} {}

    void sample(ReplicaSelection replicas, std::size_t n, double* out, bool* escaped, std::uint64_t*) const {
        EgressKernel::sample(replicas, n, out, escaped);
    }
};

struct FreeReplicas {
    static constexpr std::size_t UNIT = SCALAR_UNIT;

    FreeParams params;

    FreeReplicas(std::uint64_t seed, double d0, double dt, std::uint64_t steps)
        : params{.seed = seed, .steps = steps, .d0 = d0, .dt = dt} {}

    double operator()(std::uint64_t index) const { return free_replica(params, index); }

    void sample(ReplicaSelection replicas, std::size_t n, double* out, bool*, std::uint64_t*) const {
        for (std::size_t j = 0; j < n; ++j) out[j] = free_replica(params, replicas[j]);
    }
};

// The crowded parameters and their cell list, as the module's call builds
// them (no cells when no replica steps).
struct CrowdedReplicas {
    static constexpr std::size_t UNIT = SCALAR_UNIT;

    CrowdedParams params;
    CrowderCells cells;

    CrowdedReplicas(std::uint64_t seed, double d0, double dt, std::uint64_t steps, double box_l,
                    const std::vector<Vector3>& crowders, double sigma, double eps)
        : params{.crowders = crowders,
                 .d0 = d0,
                 .dt = dt,
                 .steps = steps,
                 .box_l = box_l,
                 .sigma = sigma,
                 .eps = eps,
                 .seed = seed},
          cells(steps != 0 ? CrowderCells::build(std::span<const Vector3>(params.crowders), box_l, sigma)
                           : CrowderCells{}) {}

    double operator()(std::uint64_t index) const { return crowded_replica(params, cells, index); }

    void sample(ReplicaSelection replicas, std::size_t n, double* out, bool*, std::uint64_t*) const {
        for (std::size_t j = 0; j < n; ++j) out[j] = crowded_replica(params, cells, replicas[j]);
    }
};

}  // namespace vesko
