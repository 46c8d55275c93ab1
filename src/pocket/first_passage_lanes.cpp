#include "pocket/first_passage_lanes.hpp"

#include "pocket/replica_lanes.hpp"

namespace vesko {

namespace {

// Interleaved scalar trajectories: enough to overlap their latency chains.
constexpr std::size_t PORTABLE_LANES = 4;

bool has_avx512() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool supported = [] {
        __builtin_cpu_init();  // safe even if first asked from a static initialiser
        return __builtin_cpu_supports("avx512f");
    }();
    return supported;
#else
    return false;
#endif
}

}  // namespace

bool first_passage_kernel_available(FirstPassageKernel kernel) {
    return kernel != FirstPassageKernel::avx512 || has_avx512();
}

void first_passage_values(const FirstPassageSetup& setup, std::uint64_t seed, std::uint64_t first,
                          std::size_t count, double* out, FirstPassageKernel kernel) {
    if (kernel == FirstPassageKernel::automatic) kernel = has_avx512() ? FirstPassageKernel::avx512
                                                                       : FirstPassageKernel::portable;
    // With no steps there is nothing to vectorise.
    if (kernel == FirstPassageKernel::avx512 && has_avx512() && setup.max_steps != 0) {
        first_passage_values_avx512(setup, seed, first, count, out);
        return;
    }
    run_replicas_in_lanes<FirstPassageTrajectory, PORTABLE_LANES>(setup, seed, first, count, out);
}

}  // namespace vesko
