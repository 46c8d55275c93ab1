#pragma once
// The residence time 1 / k_off as the mean first-passage time out of the
// pocket under plain Brownian dynamics.

#include <cstdint>

#include "pocket/first_passage.hpp"
#include "pocket/first_passage_lanes.hpp"
#include "pocket/pocket_model.hpp"
#include "pocket/replica_lanes.hpp"
#include "rng/random_stream.hpp"

namespace vesko {

// One replica: dt times the number of steps until the ligand, started at the
// centre, has left the pocket; dt * max_steps when it never does.
double first_passage_time(const PocketParams& params, std::uint64_t max_steps, RandomStream& stream);

// The replica kernel of mean_residence_time: kernel(k) is first_passage_time
// of replica k; values() runs a batch of consecutive replicas in the lanes of
// the widest kernel the processor has (see first_passage_lanes.hpp).
struct ResidenceKernel {
    static constexpr std::size_t MAX_BATCH = LANE_BATCH;

    FirstPassageSetup setup;
    std::uint64_t seed;

    double operator()(std::uint64_t k) const {
        RandomStream stream = item_stream(seed, k);
        return run_replica<FirstPassageTrajectory>(setup, stream);
    }

    void values(std::uint64_t first, std::size_t count, double* out) const {
        first_passage_values(setup, seed, first, count, out);
    }

    // The values of any selection, with escape flags when `escaped` is given.
    void sample(ReplicaSelection replicas, std::size_t count, double* out, bool* escaped) const {
        first_passage_sample(setup, seed, replicas, count, out, escaped);
    }
};

// The mean of first_passage_time over replicas 0 .. replicas - 1, replica k
// drawing from item_stream(seed, k). NaN for 0 replicas.
double mean_residence_time(const PocketParams& params, std::uint64_t max_steps, std::uint64_t replicas,
                           std::uint64_t seed);

}  // namespace vesko
