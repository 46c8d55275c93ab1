/*
 * Builds a FirstPassageSetup from the pocket parameters and step budget, then runs it either as
 * one replica on the caller's stream or as a seeded ensemble whose summed times are averaged.
 */
#include "pocket/residence_time.hpp"

#include "ensemble/ensemble_sum.hpp"
#include "ensemble/final_division.hpp"

namespace vesko {

double first_passage_time(const PocketParams& params, std::uint64_t max_steps, RandomStream& stream) {
    return run_replica<FirstPassageTrajectory>(FirstPassageSetup(params, max_steps), stream);
}

double mean_residence_time(const PocketParams& params, std::uint64_t max_steps, std::uint64_t replicas,
                           std::uint64_t seed) {
    // The kernel gives replica k the stream item_stream(seed, k), so each summed value equals
    // first_passage_time run on that stream.
    const ResidenceKernel kernel{FirstPassageSetup(params, max_steps), seed};
    return mean_time_of_sum(ensemble_sum(0, replicas, kernel), replicas);
}

}  // namespace vesko
