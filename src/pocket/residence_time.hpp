#pragma once
// The residence time 1 / k_off as the mean first-passage time out of the
// pocket under plain Brownian dynamics.

#include <cstdint>

#include "pocket/pocket_model.hpp"
#include "rng/random_stream.hpp"

namespace vesko {

// One replica: dt times the number of steps until the ligand, started at the
// centre, has left the pocket; dt * max_steps when it never does.
double first_passage_time(const PocketParams& params, std::uint64_t max_steps, RandomStream& stream);

// The mean of first_passage_time over replicas 0 .. replicas - 1, replica k
// drawing from the stream of stream_seed(seed, k). NaN for 0 replicas.
double mean_residence_time(const PocketParams& params, std::uint64_t max_steps,
                           std::uint64_t replicas, std::uint64_t seed);

}  // namespace vesko
