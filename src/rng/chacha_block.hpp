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

// Each kernel writes the blocks for counters counter .. counter +
// CHACHA_BLOCKS_PER_REFILL - 1 (64-bit counter, nonce 0) to `out`, block after
// block, as 32-bit words. The vector ones exist only on x86-64 builds.
void chacha12_refill_portable(const std::uint32_t* key, std::uint64_t counter, std::uint32_t* out);
#if VESKO_X86_KERNELS
void chacha12_refill_avx2(const std::uint32_t* key, std::uint64_t counter, std::uint32_t* out);
void chacha12_refill_avx512(const std::uint32_t* key, std::uint64_t counter, std::uint32_t* out);
#endif

// The refill of every stream: the kernel of the active instruction set.
inline void chacha12_refill(const std::uint32_t* key, std::uint64_t counter, std::uint32_t* out) {
    switch (active_isa()) {
#if VESKO_X86_KERNELS
        case Isa::avx512: chacha12_refill_avx512(key, counter, out); return;
        case Isa::avx2: chacha12_refill_avx2(key, counter, out); return;
#endif
        default: chacha12_refill_portable(key, counter, out); return;
    }
}

}  // namespace vesko
