#pragma once
// The values of a batch of consecutive residence-time replicas, by the lane
// kernel of the active instruction set. Every kernel gives each replica the
// bits it has when run alone; they differ only in speed. The kernels:
//   portable  a few interleaved scalar trajectories (also serves avx2);
//   avx512    eight trajectories in the lanes of 512-bit vectors.

#include <cstddef>
#include <cstdint>

#include "core/isa.hpp"
#include "pocket/first_passage.hpp"
#include "pocket/replica_lanes.hpp"

namespace vesko {

// out[j] = the first-passage time of replica first + j, for j < count, replica
// k drawing from item_stream(seed, k). `isa` picks the widest kernel not wider
// than it that the processor runs.
void first_passage_values(const FirstPassageSetup& setup, std::uint64_t seed, std::uint64_t first, std::size_t count,
                          double* out, Isa isa = active_isa());

// The same for any selection of replicas (out[j] for replica replicas[j]);
// with `escaped`, escaped[j] says whether that replica left the pocket.
void first_passage_sample(const FirstPassageSetup& setup, std::uint64_t seed, ReplicaSelection replicas,
                          std::size_t count, double* out, bool* escaped, Isa isa = active_isa());

// The eight-lane kernel; callers go through first_passage_sample, which
// checks that the processor has it.
void first_passage_values_avx512(const FirstPassageSetup& setup, std::uint64_t seed, ReplicaSelection replicas,
                                 std::size_t count, double* out, bool* escaped);

}  // namespace vesko
