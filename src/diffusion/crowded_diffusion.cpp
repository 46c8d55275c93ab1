/*
 * Estimates the effective diffusion coefficient of a tracer among fixed crowders by running
 * independent replicas through a streamed ensemble and summing their squared displacements. Each
 * replica draws from its own stream keyed by seed and index, starts at the origin and steps by
 * force times d0 dt plus Gaussian noise. The force comes from the cell list when it can answer for
 * the position, otherwise from a scan of every crowder.
 */
#include "diffusion/crowded_diffusion.hpp"

#include <cmath>
#include <utility>

#include "core/interruption.hpp"
#include "diffusion/crowder_force.hpp"
#include "diffusion/wca_pair.hpp"
#include "ensemble/final_division.hpp"
#include "ensemble/memory_budget.hpp"
#include "ensemble/streamed_ensemble.hpp"
#include "rng/random_stream.hpp"

namespace vesko {

namespace {

// A check for interruption after about this many pair evaluations, a few
// milliseconds of work however many crowders there are.
constexpr std::uint64_t PAIRS_BETWEEN_CHECKS = std::uint64_t{1} << 18;
// A step's noise and move, counted in pair evaluations.
constexpr std::uint64_t STEP_COST_IN_PAIRS = 8;

}  // namespace

double crowded_replica(const CrowdedParams& params, const CrowderCells& cells, std::uint64_t index) {
    RandomStream stream = item_stream(params.seed, index);
    if (params.steps == 0) return 0.0;
    const double m = params.d0 * params.dt;
    const WcaCore core = WcaCore::make(params.box_l, params.sigma, params.eps);
    // Per-axis noise standard deviation sqrt(2 d0 dt); d0 = 1 and dt = 0.01 give about 0.1414.
    const double a = std::sqrt((params.d0 + params.d0) * params.dt);
    check_sigma(a);
    const std::span<const Vector3> crowders(params.crowders);
    const bool use_cells = cells.usable();

    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    // Counts pair evaluations to space the interruption checks, carried across both force paths
    // and across steps.
    std::uint64_t pairs_since_check = 0;
    for (std::uint64_t step = 0; step < params.steps; ++step) {
        Vector3 force;
        // The cell list may refuse a position (too far from the box, or too many hits), and then
        // this step scans every crowder instead.
        if (!use_cells || !cell_list_force(x, y, z, cells, core, force, pairs_since_check)) {
            force = plain_scan_force(x, y, z, crowders, core);
            // The cell list adds its own pair count inside cell_list_force; the full scan charges
            // one per crowder here.
            pairs_since_check += crowders.size();
        }
        // Three draws are taken every step in x, y, z order whichever force path ran, so a
        // replica's noise sequence does not depend on the search.
        const double gx = stream.normal(0.0, a);
        const double gy = stream.normal(0.0, a);
        const double gz = stream.normal(0.0, a);
        x = (x + force.x * m) + gx;
        y = (y + force.y * m) + gy;
        z = (z + force.z * m) + gz;
        pairs_since_check += STEP_COST_IN_PAIRS;
        // E.g. scanning 1000 crowders costs 1008 per step, so a check comes after 261 steps (2^18
        // = 262144).
        if (pairs_since_check >= PAIRS_BETWEEN_CHECKS) {
            interruption_point();
            pairs_since_check = 0;
        }
    }
    // The position is never folded back into the box, so this is the squared unwrapped
    // displacement from the origin.
    return (x * x + y * y) + z * z;
}

double crowded_diffusion_deff(double d0, double dt, std::uint64_t steps, std::uint64_t replicas, double box_l,
                              std::vector<Vector3> crowders, double sigma, double eps, std::uint64_t seed,
                              CrowderSearch search) {
    const CrowdedParams params{.crowders = std::move(crowders),
                               .d0 = d0,
                               .dt = dt,
                               .steps = steps,
                               .box_l = box_l,
                               .sigma = sigma,
                               .eps = eps,
                               .seed = seed};
    // The budget is judged before anything is built for the replicas.
    const StreamedEnsemble streamed(budget_from_env(DEFAULT_MAX_BYTES, "host ensemble"));
    // Cells are built only when asked for and when some step will use them; zero steps or zero
    // replicas skip the cost.
    const bool cells_may_pay = search == CrowderSearch::cell_list_when_useful && steps != 0 && replicas != 0;
    const CrowderCells cells = cells_may_pay ? CrowderCells::build(params.crowders, box_l, sigma) : CrowderCells{};

    const double sum = streamed.sum(
        replicas, [&params, &cells](std::uint64_t index) { return crowded_replica(params, cells, index); });
    return crowded_deff_of_sum(sum, replicas, steps, dt);
}

double crowded_diffusion_deff(double d0, double dt, std::uint64_t steps, std::uint64_t replicas, double box_l,
                              std::vector<Vector3> crowders, double sigma, double eps, std::uint64_t seed) {
    // Defaults the search to the cell list when useful; the other overload lets a caller force the
    // plain scan.
    return crowded_diffusion_deff(d0, dt, steps, replicas, box_l, std::move(crowders), sigma, eps, seed,
                                  CrowderSearch::cell_list_when_useful);
}

}  // namespace vesko
