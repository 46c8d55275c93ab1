#pragma once
// The ChaCha12 block function behind every RandomStream, in one
// implementation per instruction set; all produce the same words. Each refill
// runs the one of the active instruction set (core/isa.hpp).

#include <cstddef>
#include <cstdint>

#include "core/isa.hpp"

namespace vesko {

inline constexpr std::size_t CHACHA_BLOCK_WORDS = 16;
// A refill computes this many consecutive blocks: the widest kernel computes
// all of them in one pass, one block per vector lane.
inline constexpr std::size_t CHACHA_BLOCKS_PER_REFILL = 16;
inline constexpr std::size_t CHACHA_REFILL_WORDS = CHACHA_BLOCK_WORDS * CHACHA_BLOCKS_PER_REFILL;

// Writes the blocks for counters counter .. counter + CHACHA_BLOCKS_PER_REFILL - 1
// (64-bit counter, nonce 0) to `out`, block after block, as 32-bit words.
using ChachaRefill = void (*)(const std::uint32_t* key, std::uint64_t counter, std::uint32_t* out);

// The kernels themselves; the vector ones exist only on x86-64 builds.
void chacha12_refill_portable(const std::uint32_t* key, std::uint64_t counter, std::uint32_t* out);
#if VESKO_X86_KERNELS
void chacha12_refill_avx2(const std::uint32_t* key, std::uint64_t counter, std::uint32_t* out);
void chacha12_refill_avx512(const std::uint32_t* key, std::uint64_t counter, std::uint32_t* out);
#endif

// The kernel of each instruction set, indexed by Isa.
inline constexpr ChachaRefill CHACHA_REFILL_KERNELS[] = {
#if VESKO_X86_KERNELS
    &chacha12_refill_portable,
    &chacha12_refill_avx2,
    &chacha12_refill_avx512,
#else
    &chacha12_refill_portable,
    &chacha12_refill_portable,
    &chacha12_refill_portable,
#endif
};

// The refill of every stream: the kernel of the active instruction set.
inline void chacha12_refill(const std::uint32_t* key, std::uint64_t counter, std::uint32_t* out) {
    CHACHA_REFILL_KERNELS[static_cast<std::size_t>(active_isa())](key, counter, out);
}

}  // namespace vesko
