#include "pocket/egress_time.hpp"

#include "ensemble/ensemble_sum.hpp"

namespace vesko {

double egress_time(const PocketParams& params, double accel, std::uint64_t reorient_steps, std::uint64_t max_steps,
                   RandomStream& stream) {
    return run_replica<EgressTrajectory<>>(EgressSetup(params, accel, reorient_steps, max_steps), stream);
}

double tauramd_egress_time(const PocketParams& params, double accel, std::uint64_t reorient_steps,
                           std::uint64_t max_steps, std::uint64_t replicas, std::uint64_t seed) {
    const EgressKernel kernel{EgressSetup(params, accel, reorient_steps, max_steps), seed};
    return ensemble_sum(0, replicas, kernel) / static_cast<double>(replicas);
}

}  // namespace vesko
