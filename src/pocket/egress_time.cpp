#include "pocket/egress_time.hpp"

#include "core/interruption.hpp"
#include "ensemble/ensemble_sum.hpp"
#include "pocket/tauramd_push.hpp"

namespace vesko {

double egress_time(const PocketParams& params, double accel, std::uint64_t reorient_steps,
                   std::uint64_t max_steps, RandomStream& stream) {
    TauramdPush push(accel, reorient_steps, stream);
    if (max_steps == 0) return params.dt * 0.0;
    const BrownianConstants c(params);
    // sigma is the same on every step, so one check before the first noise
    // draw fails exactly where a check on every step would.
    check_sigma(c.sigma);

    Vector3 position{0.0, 0.0, 0.0};
    double r2 = 0.0;
    std::uint64_t i = 0;
    for (;;) {
        push.before_step(stream);
        Vector3 force = pocket_force(position, r2, c);
        if (push.active()) force = add_push(force, push.force());
        position = step_under_force(position, force, c, stream);
        ++i;
        r2 = squared_distance(position);
        if (has_escaped(r2, c) || i == max_steps) break;
        if (i % INTERRUPTION_INTERVAL == 0) interruption_point();
    }
    return params.dt * static_cast<double>(i);
}

double tauramd_egress_time(const PocketParams& params, double accel, std::uint64_t reorient_steps,
                           std::uint64_t max_steps, std::uint64_t replicas, std::uint64_t seed) {
    const auto replica_time = [&](std::uint64_t k) {
        RandomStream stream = RandomStream::from_seed(stream_seed(seed, k));
        return egress_time(params, accel, reorient_steps, max_steps, stream);
    };
    return ensemble_sum(0, replicas, replica_time) / static_cast<double>(replicas);
}

}  // namespace vesko
