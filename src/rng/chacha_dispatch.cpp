#include "rng/chacha_block.hpp"

#include <string>

#include "core/fatal_error.hpp"

namespace vesko {

ChachaRefill chacha12_refill = &chacha12_refill_portable;

namespace {

ChachaRefill kernel_function(BlockKernel kernel) {
#if VESKO_RNG_X86_KERNELS
    if (kernel == BlockKernel::Avx512) return &chacha12_refill_avx512;
    if (kernel == BlockKernel::Avx2) return &chacha12_refill_avx2;
#endif
    (void)kernel;
    return &chacha12_refill_portable;
}

BlockKernel best_supported_kernel() {
    if (block_kernel_supported(BlockKernel::Avx512)) return BlockKernel::Avx512;
    if (block_kernel_supported(BlockKernel::Avx2)) return BlockKernel::Avx2;
    return BlockKernel::Portable;
}

BlockKernel active = BlockKernel::Portable;

// Resolved once, at load time; until then the portable kernel serves.
const bool resolved = [] {
    set_block_kernel(best_supported_kernel());
    return true;
}();

}  // namespace

bool block_kernel_supported(BlockKernel kernel) {
    switch (kernel) {
        case BlockKernel::Portable: return true;
#if VESKO_RNG_X86_KERNELS
        // The feature probes also check that the operating system saves the
        // wide registers. This may run from a static initialiser, before the
        // runtime's own CPU detection, hence the explicit init.
        case BlockKernel::Avx2:
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx2");
        case BlockKernel::Avx512:
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx512f");
#else
        case BlockKernel::Avx2:
        case BlockKernel::Avx512: return false;
#endif
    }
    return false;
}

BlockKernel active_block_kernel() { return active; }

void set_block_kernel(BlockKernel kernel) {
    if (!block_kernel_supported(kernel)) fail(std::string("block kernel not supported: ") + block_kernel_name(kernel));
    active = kernel;
    chacha12_refill = kernel_function(kernel);
}

const char* block_kernel_name(BlockKernel kernel) {
    switch (kernel) {
        case BlockKernel::Portable: return "portable";
        case BlockKernel::Avx2: return "avx2";
        case BlockKernel::Avx512: return "avx512";
    }
    return "unknown";
}

}  // namespace vesko
