#pragma once
// Brownian tracer among fixed WCA crowders in a periodic cubic box:
// D_eff = MSD / (6 t) over a streamed ensemble of replicas.

#include <cstdint>
#include <vector>

#include "core/vector3.hpp"
#include "diffusion/crowder_cells.hpp"
#include "diffusion/diffusion.hpp"

namespace vesko {

// Built once per call and shared read-only by every worker.
struct CrowdedParams {
    std::vector<Vector3> crowders;  // the caller's order
    double d0;
    double dt;
    std::uint64_t steps;
    double box_l;
    double sigma;
    double eps;
    std::uint64_t seed;
};

// How the crowders near the tracer are found. Both give the same bits; the
// plain scan is kept selectable for tests and benchmarks.
enum class CrowderSearch {
    cell_list_when_useful,
    plain_scan,
};

// Squared displacement of replica `index` after `steps` steps from the origin.
// `cells` is CrowderCells::build of the same crowders, box and sigma, or an
// empty list for the plain scan.
double crowded_replica(const CrowdedParams& params, const CrowderCells& cells, std::uint64_t index);

// The observable, with the crowder search chosen by the caller.
double crowded_diffusion_deff(double d0, double dt, std::uint64_t steps, std::uint64_t replicas, double box_l,
                              std::vector<Vector3> crowders, double sigma, double eps, std::uint64_t seed,
                              CrowderSearch search);

}  // namespace vesko
