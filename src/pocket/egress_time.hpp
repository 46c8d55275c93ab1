#pragma once
// The tauRAMD egress time: the first-passage time out of the pocket under a
// push of fixed magnitude whose random direction is re-drawn on a schedule.

#include <cstdint>

#include "pocket/egress_trajectory.hpp"
#include "pocket/pocket_model.hpp"
#include "pocket/replica_lanes.hpp"
#include "rng/random_stream.hpp"

namespace vesko {

// One replica: dt times the number of steps until the pushed ligand has left
// the pocket; dt * max_steps when it never does.
double egress_time(const PocketParams& params, double accel, std::uint64_t reorient_steps, std::uint64_t max_steps,
                   RandomStream& stream);

// Trajectories interleaved on one thread (see replica_lanes.hpp).
inline constexpr std::size_t EGRESS_LANES = 4;

// The replica kernel of tauramd_egress_time: kernel(k) is egress_time of
// replica k; values() runs a batch of consecutive replicas in lanes.
struct EgressKernel {
    static constexpr std::size_t MAX_BATCH = LANE_BATCH;

    EgressSetup setup;
    std::uint64_t seed;

    double operator()(std::uint64_t k) const {
        RandomStream stream = item_stream(seed, k);
        return run_replica<EgressTrajectory<>>(setup, stream);
    }

    void values(std::uint64_t first, std::size_t count, double* out) const {
        run_replicas_in_lanes<EgressTrajectory<>, EGRESS_LANES>(setup, seed, first, count, out);
    }

    // The values of any selection, with escape flags when `escaped` is given.
    void sample(ReplicaSelection replicas, std::size_t count, double* out, bool* escaped) const {
        run_replicas_in_lanes<EgressTrajectory<>, EGRESS_LANES>(setup, seed, replicas, count, out, escaped);
    }
};

// The mean of egress_time over replicas 0 .. replicas - 1, replica k drawing
// from item_stream(seed, k). NaN for 0 replicas.
double tauramd_egress_time(const PocketParams& params, double accel, std::uint64_t reorient_steps,
                           std::uint64_t max_steps, std::uint64_t replicas, std::uint64_t seed);

}  // namespace vesko
