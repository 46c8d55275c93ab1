#pragma once
// Exact binomial and uniform draws from a RandomStream, for resampling by
// counts: a multinomial count vector over a few hundred distinct values costs
// a few hundred binomial draws instead of one draw per resampled item.

#include <cstdint>

#include "rng/random_stream.hpp"

namespace vesko {

// Uniform in [0, 1): the top 53 bits of the next 64-bit word.
inline double uniform_unit(RandomStream& stream) {
    return static_cast<double>(stream.next_u64() >> 11) * 0x1.0p-53;
}

// A standard exponential deviate, -log(1 - u) with u uniform in [0, 1).
double standard_exponential(RandomStream& stream);

// Binomial(trials, p) for p in [0, 1]: inversion for small means, Hormann's
// transformed rejection (BTRD) otherwise; p above one half draws the
// complement.
std::uint64_t binomial(RandomStream& stream, std::uint64_t trials, double p);

}  // namespace vesko
