/*
 * Runs independent Brownian walks from the origin, one random stream per replica index.
 * free_diffusion_deff sums their squared displacements with ensemble_sum and turns the sum into
 * D_eff with free_deff_of_sum.
 */
#include "diffusion/free_diffusion.hpp"

#include <cmath>

#include "core/interruption.hpp"
#include "ensemble/ensemble_sum.hpp"
#include "ensemble/final_division.hpp"
#include "rng/random_stream.hpp"

namespace vesko {

double free_replica(const FreeParams& params, std::uint64_t index) {
    RandomStream stream = item_stream(params.seed, index);
    // With no steps the tracer stays at the origin and no draws are made.
    if (params.steps == 0) return 0.0;
    // The same amplitude at every step, so it is formed once.
    const double amplitude = std::sqrt((params.d0 + params.d0) * params.dt);
    check_sigma(amplitude);
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    std::uint64_t until_check = INTERRUPTION_INTERVAL;
    for (std::uint64_t step = 0; step < params.steps; ++step) {
        x += stream.normal(0.0, amplitude);
        y += stream.normal(0.0, amplitude);
        z += stream.normal(0.0, amplitude);
        // The countdown reaches interruption_point once every INTERRUPTION_INTERVAL steps.
        if (--until_check == 0) {
            interruption_point();
            until_check = INTERRUPTION_INTERVAL;
        }
    }
    return (x * x + y * y) + z * z;
}

double free_diffusion_deff(double d0, double dt, std::uint64_t steps, std::uint64_t replicas, std::uint64_t seed) {
    const FreeParams params{.seed = seed, .steps = steps, .d0 = d0, .dt = dt};
    const double sum = ensemble_sum(0, replicas,
                                    [&params](std::uint64_t index) { return free_replica(params, index); });
    return free_deff_of_sum(sum, replicas, steps, dt);
}

}  // namespace vesko
