#pragma once
// Exact binomial and uniform draws from a RandomStream, for resampling by
// counts: a multinomial count vector over a few hundred distinct values costs
// a few hundred binomial draws instead of one draw per resampled item.

#include <cstdint>

#include "rng/random_stream.hpp"

namespace vesko {

// Uniform in [0, 1): the top 53 bits of the next 64-bit word.
inline double uniform_unit(RandomStream& stream) { return static_cast<double>(stream.next_u64() >> 11) * 0x1.0p-53; }

// A standard exponential deviate, -log(1 - u) with u uniform in [0, 1).
double standard_exponential(RandomStream& stream);

// A standard exponential deviate by the 256-layer ziggurat of Marsaglia and
// Tsang: one 64-bit word and a comparison in about 99 % of draws (the layer
// from the low 8 bits, the abscissa from the top 53).
struct ExponentialZiggurat {
    double x_scale[256];      // abscissa of a draw in layer i: j * x_scale[i], j < 2^53
    std::uint64_t edge[256];  // j below edge[i]: inside the layer's box, accepted at once
    double density[256];      // exp(-x_i) at the layer's outer edge

    ExponentialZiggurat();
};

extern const ExponentialZiggurat exponential_ziggurat;

double exponential_outside_box(RandomStream& stream, std::uint64_t bits);

inline double fast_exponential(RandomStream& stream) {
    const std::uint64_t bits = stream.next_u64();
    const std::size_t layer = bits & 0xFF;
    const std::uint64_t j = bits >> 11;
    if (j < exponential_ziggurat.edge[layer]) [[likely]]
        return static_cast<double>(j) * exponential_ziggurat.x_scale[layer];
    return exponential_outside_box(stream, bits);
}

// Binomial(trials, p) for p in [0, 1]: inversion for small means, Hormann's
// transformed rejection (BTRD) otherwise; p above one half draws the
// complement.
std::uint64_t binomial(RandomStream& stream, std::uint64_t trials, double p);

}  // namespace vesko
