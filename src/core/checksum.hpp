#pragma once
// A 64-bit checksum of a byte string: XXH64 (seed 0 unless given), the
// published algorithm of that name, so that any of its implementations can
// check a value written here. Not a cryptographic hash: it catches damage,
// not forgery.

#include <cstddef>
#include <cstdint>
#include <span>

namespace vesko {

std::uint64_t xxh64(std::span<const std::byte> data, std::uint64_t seed = 0);

// Little-endian words, whatever the host's byte order: the layout of every
// byte string this program writes.
inline std::uint64_t load_le64(const std::byte* at) {
    std::uint64_t word = 0;
    for (int i = 7; i >= 0; --i) word = (word << 8) | static_cast<std::uint64_t>(at[i]);
    return word;
}

inline void store_le64(std::byte* at, std::uint64_t word) {
    for (int i = 0; i < 8; ++i) at[i] = static_cast<std::byte>(word >> (8 * i));
}

}  // namespace vesko
