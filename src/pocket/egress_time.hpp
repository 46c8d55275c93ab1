#pragma once
// The tauRAMD egress time: the first-passage time out of the pocket under a
// push of fixed magnitude whose random direction is re-drawn on a schedule.

#include <cstdint>

#include "pocket/pocket_model.hpp"
#include "rng/random_stream.hpp"

namespace vesko {

// One replica. Draw order: [first direction when accel > 0], then per step
// [new direction when due] and the three noise values.
double egress_time(const PocketParams& params, double accel, std::uint64_t reorient_steps,
                   std::uint64_t max_steps, RandomStream& stream);

// The mean of egress_time over replicas 0 .. replicas - 1, replica k drawing
// from the stream of stream_seed(seed, k). NaN for 0 replicas.
double tauramd_egress_time(const PocketParams& params, double accel, std::uint64_t reorient_steps,
                           std::uint64_t max_steps, std::uint64_t replicas, std::uint64_t seed);

}  // namespace vesko
