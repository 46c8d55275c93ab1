#pragma once
// The ChaCha12 block function behind every RandomStream, in several
// implementations that all produce the same words. One of them is chosen once,
// when the library is loaded, from what the processor offers.

#include <cstddef>
#include <cstdint>

// The vector kernels need x86-64 and a compiler with per-function targets.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VESKO_RNG_X86_KERNELS 1
#else
#define VESKO_RNG_X86_KERNELS 0
#endif

namespace vesko {

inline constexpr std::size_t CHACHA_BLOCK_WORDS = 16;
// A refill computes this many consecutive blocks: the widest kernel computes
// all of them in one pass, one block per vector lane.
inline constexpr std::size_t CHACHA_BLOCKS_PER_REFILL = 16;
inline constexpr std::size_t CHACHA_REFILL_WORDS = CHACHA_BLOCK_WORDS * CHACHA_BLOCKS_PER_REFILL;

// Writes the blocks for counters counter .. counter + CHACHA_BLOCKS_PER_REFILL - 1
// (64-bit counter, nonce 0) to `out`, block after block, as 32-bit words.
using ChachaRefill = void (*)(const std::uint32_t* key, std::uint64_t counter, std::uint32_t* out);

enum class BlockKernel { Portable, Avx2, Avx512 };

// The portable kernel is always supported; the vector ones when the build
// targets x86-64 and the processor (and operating system) offer the unit.
bool block_kernel_supported(BlockKernel kernel);
BlockKernel active_block_kernel();
// For tests and benchmarks, which run every supported kernel in turn. Not for
// use while other threads draw. Fails when the kernel is not supported.
void set_block_kernel(BlockKernel kernel);
const char* block_kernel_name(BlockKernel kernel);

// The kernels themselves; the vector ones exist only on x86-64 builds.
void chacha12_refill_portable(const std::uint32_t* key, std::uint64_t counter, std::uint32_t* out);
#if VESKO_RNG_X86_KERNELS
void chacha12_refill_avx2(const std::uint32_t* key, std::uint64_t counter, std::uint32_t* out);
void chacha12_refill_avx512(const std::uint32_t* key, std::uint64_t counter, std::uint32_t* out);
#endif

// The kernel every refill calls, resolved once at load time (the portable one
// until then, which gives the same words). Hidden: reached directly, not
// through the dynamic symbol table, from the shared object that links it.
extern ChachaRefill chacha12_refill __attribute__((visibility("hidden")));

}  // namespace vesko
