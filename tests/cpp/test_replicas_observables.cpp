// The per-replica observables: the values of any selection are the kernels'
// values, and ranges summed apart combine in tree order to the means' sums.

#include <cmath>
#include <vector>

#include "check.hpp"
#include "diffusion/crowder_geometry.hpp"
#include "diffusion/diffusion.hpp"
#include "diffusion/free_diffusion.hpp"
#include "pocket/egress_time.hpp"
#include "pocket/residence_time.hpp"
#include "replicas/observables.hpp"

using namespace vesko;

namespace {

// Assumes count is a power of two, as sum_by_nodes supplies, so both halves are count / 2.
double tree(const std::vector<double>& partials, std::size_t first, std::size_t count) {
    if (count == 1) return partials[first];
    const std::size_t half = count / 2;
    const double left = tree(partials, first, half);
    return left + tree(partials, first + half, half);
}

// The sum of [0, n) from the 2^depth nodes at `depth` of its midpoint tree.
double sum_by_nodes(const Observable& o, std::uint64_t seed, std::uint64_t n, unsigned depth) {
    // Each split gives the left node the floor half. For example, 301 becomes 150 and 151.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> nodes{{0, n}};
    for (unsigned d = 0; d < depth; ++d) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> split;
        for (auto [start, length] : nodes) {
            split.push_back({start, length / 2});
            split.push_back({start + length / 2, length - length / 2});
        }
        nodes = split;
    }
    std::vector<double> partials;
    // Each leaf range is summed on its own. At depth 10 there are 1024 leaves for 301 replicas, so
    // many leaves are empty and contribute -0.0, which leaves the sum's bits unchanged.
    for (auto [start, length] : nodes) partials.push_back(replica_range_sum(o, seed, start, length));
    return tree(partials, 0, partials.size());
}

}  // namespace

TEST_CASE("ranges summed apart give the bits of every mean") {
    const PocketParams pocket{.barrier = 3.0, .r_b = 1.0, .d0 = 1.0, .dt = 1e-3};
    const std::uint64_t n = 301;
    // Depth 0 sums the whole range at once, and deeper splits must still combine to the same bits.
    for (unsigned depth : {0u, 1u, 4u, 10u}) {
        CHECK_BITS(
            sum_by_nodes(ResidenceObservable{.barrier = 3.0, .r_b = 1.0, .d0 = 1.0, .dt = 1e-3, .max_steps = 500}, 3, n,
                         depth) /
                static_cast<double>(n),
            mean_residence_time(pocket, 500, n, 3));
        CHECK_BITS(sum_by_nodes(EgressObservable{.barrier = 3.0,
                                                 .r_b = 1.0,
                                                 .d0 = 1.0,
                                                 .dt = 1e-3,
                                                 .accel = 2.0,
                                                 .reorient_steps = 9,
                                                 .max_steps = 500},
                                3, n, depth) /
                       static_cast<double>(n),
                   tauramd_egress_time(pocket, 2.0, 9, 500, n, 3));
        // The free diffusion coefficient is the mean divided by (steps * dt) * 6, with that
        // grouping.
        CHECK_BITS(
            (sum_by_nodes(FreeObservable{.d0 = 1.0, .dt = 0.01, .steps = 20}, 3, n, depth) / static_cast<double>(n)) /
                ((20.0 * 0.01) * 6.0),
            free_diffusion_deff(1.0, 0.01, 20, n, 3));
        const auto lattice = cubic_lattice(5.0, 3);
        // Adding to 0.0 turns a -0.0 total into +0.0 and leaves every other total unchanged.
        const double crowded_total =
            0.0 +
            sum_by_nodes(
                CrowdedObservable{
                    .d0 = 1.0, .dt = 0.01, .steps = 20, .box_l = 5.0, .crowders = lattice, .sigma = 1.0, .eps = 1.0},
                3, n, depth);
        CHECK_BITS(crowded_total / ((0.01 * 20.0) * (static_cast<double>(n) * 6.0)),
                   crowded_diffusion_deff(1.0, 0.01, 20, n, 5.0, lattice, 1.0, 1.0, 3));
    }
}

TEST_CASE("a sample holds each replica's value and escape flag") {
    const PocketParams pocket{.barrier = 3.0, .r_b = 1.0, .d0 = 1.0, .dt = 1e-3};
    const ResidenceKernel residence{FirstPassageSetup(pocket, 400), 6};
    // The selection repeats replica 7 and includes a large index.
    const std::uint64_t chosen[] = {7, 7, 0, 123456789, 3};
    double values[5];
    bool escaped[5];
    sample_replicas(ResidenceObservable{.barrier = 3.0, .r_b = 1.0, .d0 = 1.0, .dt = 1e-3, .max_steps = 400}, 6,
                    ReplicaSelection{0, chosen}, 5, values, escaped);
    for (std::size_t j = 0; j < 5; ++j) {
        CHECK_BITS(values[j], residence(chosen[j]));
        // A value below the full budget, 400 * 1e-3 = 0.4, can only come from an escape.
        if (values[j] < 0.4) CHECK(escaped[j]);
    }
    CHECK(has_escape_flags(
        Observable{ResidenceObservable{.barrier = 3.0, .r_b = 1.0, .d0 = 1.0, .dt = 1e-3, .max_steps = 1}}));
    // Free diffusion has no escape flags, so the call below passes a null flag pointer.
    CHECK(!has_escape_flags(Observable{FreeObservable{.d0 = 1.0, .dt = 0.01, .steps = 1}}));
    std::vector<double> range(1000);
    sample_replicas(FreeObservable{.d0 = 1.0, .dt = 0.01, .steps = 10}, 2, ReplicaSelection{50, nullptr}, 1000,
                    range.data(), nullptr);
    const FreeParams free{.seed = 2, .steps = 10, .d0 = 1.0, .dt = 0.01};
    // Spot-checks every 97th replica of the range starting at 50 against the single-replica
    // function.
    for (std::size_t j = 0; j < 1000; j += 97) CHECK_BITS(range[j], free_replica(free, 50 + j));
    // An empty range sums to -0.0, the value the node sums above rely on.
    CHECK_BITS(replica_range_sum(FreeObservable{.d0 = 1.0, .dt = 0.01, .steps = 10}, 2, 5, 0), -0.0);
}

CHECK_MAIN()
