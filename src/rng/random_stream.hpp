#pragma once
// CONTRACT HEADER (to be completed by the rng implementation): the public names
// and signatures below are what the other layers call. The implementation may
// change the private members and make the hot draws inline, but not the names.

#include <array>
#include <cstdint>
#include <span>

#include "core/vector3.hpp"

namespace vesko {

inline constexpr std::uint64_t STREAM_MIX = 0x9E3779B97F4A7C15ULL;

// Eight ChaCha key words from a 64-bit seed (PCG32 output function).
std::array<std::uint32_t, 8> expand_seed(std::uint64_t seed);

// The seed of item `index` of a call: seed XOR (index * STREAM_MIX mod 2^64).
inline constexpr std::uint64_t stream_seed(std::uint64_t seed, std::uint64_t index) {
    return seed ^ (index * STREAM_MIX);
}

// Fails the call with "sigma is finite and non-negative: BadVariance" unless
// sigma is finite.
void check_sigma(double sigma);

// ChaCha12 keystream read as little-endian 32-bit words, with the draws built on it.
class RandomStream {
public:
    static RandomStream from_seed(std::uint64_t seed);

    std::uint32_t next_u32();
    std::uint64_t next_u64();

    // Uniform in [0, n); n == 0 fails the call with "cannot sample empty range".
    std::uint64_t uniform_index(std::uint64_t n);
    // The 32-bit form used by shuffle for bounds up to 4294967295.
    std::uint32_t uniform_index32(std::uint32_t n);

    // Fisher-Yates from the end.
    void shuffle(std::span<std::uint64_t> items);

    // mean + sigma * z, z by the 256-layer Ziggurat.
    double normal(double mean, double sigma);

    Vector3 unit_vector();
};

}  // namespace vesko
