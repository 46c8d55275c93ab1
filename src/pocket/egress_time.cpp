/*
 * Runs one tauRAMD egress trajectory on the caller's stream, or, for the ensemble, builds an
 * EgressKernel whose replica k uses item_stream(seed, k), sums all replica times with ensemble_sum
 * and divides by the replica count.
 */
#include "pocket/egress_time.hpp"

#include "ensemble/ensemble_sum.hpp"
#include "ensemble/final_division.hpp"

namespace vesko {

double egress_time(const PocketParams& params, double accel, std::uint64_t reorient_steps, std::uint64_t max_steps,
                   RandomStream& stream) {
    return run_replica<EgressTrajectory<>>(EgressSetup(params, accel, reorient_steps, max_steps), stream);
}

double tauramd_egress_time(const PocketParams& params, double accel, std::uint64_t reorient_steps,
                           std::uint64_t max_steps, std::uint64_t replicas, std::uint64_t seed) {
    const EgressKernel kernel{EgressSetup(params, accel, reorient_steps, max_steps), seed};
    return mean_time_of_sum(ensemble_sum(0, replicas, kernel), replicas);
}

}  // namespace vesko
