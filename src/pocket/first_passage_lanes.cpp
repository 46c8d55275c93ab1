#include "pocket/first_passage_lanes.hpp"

#include "pocket/replica_lanes.hpp"

namespace vesko {

namespace {

// Interleaved scalar trajectories: enough to overlap their latency chains.
constexpr std::size_t PORTABLE_LANES = 4;

}  // namespace

void first_passage_values(const FirstPassageSetup& setup, std::uint64_t seed, std::uint64_t first, std::size_t count,
                          double* out, Isa isa) {
    first_passage_sample(setup, seed, ReplicaSelection{first}, count, out, nullptr, isa);
}

void first_passage_sample(const FirstPassageSetup& setup, std::uint64_t seed, ReplicaSelection replicas,
                          std::size_t count, double* out, bool* escaped, Isa isa) {
    // With no steps there is nothing to vectorise.
    const Isa kernel = setup.max_steps == 0 ? Isa::portable : widest_supported_up_to(isa);
    switch (kernel) {
#if VESKO_X86_KERNELS
        case Isa::avx512: first_passage_values_avx512(setup, seed, replicas, count, out, escaped); return;
#endif
        // The interleaved scalar trajectories also serve avx2.
        default:
            run_replicas_in_lanes<FirstPassageTrajectory, PORTABLE_LANES>(setup, seed, replicas, count, out, escaped);
            return;
    }
}

}  // namespace vesko
