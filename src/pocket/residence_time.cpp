#include "pocket/residence_time.hpp"

#include "core/interruption.hpp"
#include "ensemble/ensemble_sum.hpp"

namespace vesko {

double first_passage_time(const PocketParams& params, std::uint64_t max_steps, RandomStream& stream) {
    if (max_steps == 0) return params.dt * 0.0;
    const BrownianConstants c(params);
    check_sigma(c.sigma);

    Vector3 position{0.0, 0.0, 0.0};
    double r2 = 0.0;
    std::uint64_t n = 1;
    for (;;) {
        position = step_under_force(position, pocket_force(position, r2, c), c, stream);
        r2 = squared_distance(position);
        if (has_escaped(r2, c) || n == max_steps) break;
        ++n;
        if (n % INTERRUPTION_INTERVAL == 0) interruption_point();
    }
    return params.dt * static_cast<double>(n);
}

double mean_residence_time(const PocketParams& params, std::uint64_t max_steps,
                           std::uint64_t replicas, std::uint64_t seed) {
    const auto replica_time = [&](std::uint64_t k) {
        RandomStream stream = RandomStream::from_seed(stream_seed(seed, k));
        return first_passage_time(params, max_steps, stream);
    };
    return ensemble_sum(0, replicas, replica_time) / static_cast<double>(replicas);
}

}  // namespace vesko
