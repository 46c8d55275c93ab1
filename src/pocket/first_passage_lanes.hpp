#pragma once
// The values of a batch of consecutive residence-time replicas, by the widest
// lane kernel the processor runs. Every kernel gives each replica the bits it
// has when run alone; they differ only in speed.

#include <cstddef>
#include <cstdint>

#include "pocket/first_passage.hpp"

namespace vesko {

enum class FirstPassageKernel {
    automatic,  // the widest available
    portable,   // a few interleaved scalar trajectories; runs everywhere
    avx512,     // eight trajectories in the lanes of 512-bit vectors
};

// Whether `kernel` runs on this processor (automatic and portable always do).
bool first_passage_kernel_available(FirstPassageKernel kernel);

// out[j] = the first-passage time of replica first + j, for j < count, replica
// k drawing from the stream of stream_seed(seed, k). A kernel that is not
// available falls back to the portable one.
void first_passage_values(const FirstPassageSetup& setup, std::uint64_t seed, std::uint64_t first,
                          std::size_t count, double* out,
                          FirstPassageKernel kernel = FirstPassageKernel::automatic);

// The eight-lane kernel; callers go through first_passage_values, which
// checks that the processor has it.
void first_passage_values_avx512(const FirstPassageSetup& setup, std::uint64_t seed, std::uint64_t first,
                                 std::size_t count, double* out);

}  // namespace vesko
