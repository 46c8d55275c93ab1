/*
 * Computes the 64-bit XXH64 checksum of a byte span. Inputs of 32 bytes or more run through four
 * lanes in 32-byte stripes, and the lanes are then combined into one value. The remaining tail is
 * folded in as 8-byte words, then one 4-byte word, then single bytes, and a final
 * shift-and-multiply mix spreads the bits.
 */
#include "core/checksum.hpp"

#include <bit>

namespace vesko {
namespace {

constexpr std::uint64_t PRIME_1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t PRIME_2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t PRIME_3 = 0x165667B19E3779F9ULL;
constexpr std::uint64_t PRIME_4 = 0x85EBCA77C2B2AE63ULL;
constexpr std::uint64_t PRIME_5 = 0x27D4EB2F165667C5ULL;

// Reads four bytes as a little-endian word. The loop starts at the highest-addressed byte so that
// byte ends up in the high bits: bytes 01 02 03 04 give 0x04030201.
std::uint32_t load_le32(const std::byte* at) {
    std::uint32_t word = 0;
    for (int i = 3; i >= 0; --i) word = (word << 8) | static_cast<std::uint32_t>(at[i]);
    return word;
}

// One lane absorbs one 8-byte word.
std::uint64_t lane_round(std::uint64_t lane, std::uint64_t word) {
    lane += word * PRIME_2;
    lane = std::rotl(lane, 31);
    return lane * PRIME_1;
}

std::uint64_t merge_lane(std::uint64_t hash, std::uint64_t lane) {
    hash ^= lane_round(0, lane);
    return hash * PRIME_1 + PRIME_4;
}

}  // namespace

std::uint64_t xxh64(std::span<const std::byte> data, std::uint64_t seed) {
    const std::byte* at = data.data();
    const std::byte* const end = at + data.size();
    std::uint64_t hash;
    if (data.size() >= 32) {
        // Four independent lanes over 32-byte stripes.
        std::uint64_t lanes[4] = {seed + PRIME_1 + PRIME_2, seed + PRIME_2, seed, seed - PRIME_1};
        // The start of the last full stripe. Since the size is at least 32, the do-while runs at
        // least once, and `at <= last_stripe` means 32 more bytes remain. For 70 bytes, stripes
        // start at 0 and 32 and the loop stops at 64.
        const std::byte* const last_stripe = end - 32;
        do {
            for (int k = 0; k < 4; ++k) lanes[k] = lane_round(lanes[k], load_le64(at + 8 * k));
            at += 32;
        } while (at <= last_stripe);
        hash = std::rotl(lanes[0], 1) + std::rotl(lanes[1], 7) + std::rotl(lanes[2], 12) + std::rotl(lanes[3], 18);
        for (std::uint64_t lane : lanes) hash = merge_lane(hash, lane);
    } else {
        hash = seed + PRIME_5;
    }
    hash += static_cast<std::uint64_t>(data.size());

    // At most 31 bytes remain here. For 70 bytes, the 6 left take no 8-byte step, then one 4-byte
    // word and two single bytes.
    for (; end - at >= 8; at += 8) {
        hash ^= lane_round(0, load_le64(at));
        hash = std::rotl(hash, 27) * PRIME_1 + PRIME_4;
    }
    if (end - at >= 4) {
        hash ^= static_cast<std::uint64_t>(load_le32(at)) * PRIME_1;
        hash = std::rotl(hash, 23) * PRIME_2 + PRIME_3;
        at += 4;
    }
    for (; at < end; ++at) {
        hash ^= static_cast<std::uint64_t>(*at) * PRIME_5;
        hash = std::rotl(hash, 11) * PRIME_1;
    }

    // Final mixing, so that every input bit reaches every output bit.
    hash ^= hash >> 33;
    hash *= PRIME_2;
    hash ^= hash >> 29;
    hash *= PRIME_3;
    hash ^= hash >> 32;
    return hash;
}

}  // namespace vesko
