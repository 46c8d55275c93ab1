// Single-core throughput of the diffusion kernels: free replica-steps per
// second, and crowded replica-steps per second among lattice crowders at
// volume fraction 0.3, plain scan against cell list (whose replica values
// must agree to the bit). Times are CPU seconds of the measuring thread.
//
// Usage: bench_diffusion_crowded [seconds per measurement, default 1]

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "diffusion/crowded_diffusion.hpp"
#include "diffusion/crowder_geometry.hpp"
#include "diffusion/free_diffusion.hpp"

namespace {

// CPU time of this thread: other work on the machine does not count.
double thread_seconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct Rate {
    double steps_per_second;
    std::vector<double> values;
};

// Runs replicas 0, 1, 2, ... on this thread until `seconds` have passed.
template <class Replica>
Rate measure(double seconds, std::uint64_t steps, const Replica& replica) {
    Rate rate{0.0, {}};
    const double start = thread_seconds();
    double elapsed = 0.0;
    for (std::uint64_t i = 0; elapsed < seconds || i < 2; ++i) {
        rate.values.push_back(replica(i));
        elapsed = thread_seconds() - start;
    }
    rate.steps_per_second = static_cast<double>(rate.values.size() * steps) / elapsed;
    return rate;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    return std::memcmp(a.data(), b.data(), n * sizeof(double)) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;

    const vesko::FreeParams free{.seed = 0, .steps = 1000, .d0 = 1.0, .dt = 0.01};
    const Rate free_rate = measure(seconds, free.steps, [&](std::uint64_t i) { return vesko::free_replica(free, i); });
    std::printf("free diffusion: %.1f M replica-steps/s per core\n", free_rate.steps_per_second / 1e6);

    std::printf("%10s %8s %14s %14s %8s %6s\n", "crowders", "cells", "plain steps/s", "cells steps/s", "ratio", "bits");
    for (std::uint64_t n : {4, 10, 31}) {
        const double phi = 0.3;
        const double sigma = 1.0;
        const double count = static_cast<double>(n * n * n);
        const double box_l = std::cbrt(count * 0.5235987755982988 / phi);
        // dt small enough for the caged tracer to stay stable (at 1e-3 it is
        // kicked out of the box and the run measures overflowing arithmetic).
        const vesko::CrowdedParams params{.crowders = vesko::cubic_lattice(box_l, n),
                                          .d0 = 1.0,
                                          .dt = 0.0001,
                                          .steps = 0,
                                          .box_l = box_l,
                                          .sigma = sigma,
                                          .eps = 1.0,
                                          .seed = 0};
        // Few steps for the plain scan at 30,000 crowders, many for the rest.
        vesko::CrowdedParams plain_params = params;
        plain_params.steps = n >= 31 ? 20 : 2000;
        vesko::CrowdedParams cell_params = params;
        cell_params.steps = plain_params.steps;
        const vesko::CrowderCells none;
        const vesko::CrowderCells cells = vesko::CrowderCells::build(params.crowders, box_l, sigma);
        const Rate plain = measure(seconds, plain_params.steps,
                                   [&](std::uint64_t i) { return vesko::crowded_replica(plain_params, none, i); });
        const Rate listed = measure(seconds, cell_params.steps,
                                    [&](std::uint64_t i) { return vesko::crowded_replica(cell_params, cells, i); });
        std::printf("%10llu %8lld %14.4g %14.4g %8.1f %6s\n", static_cast<unsigned long long>(n * n * n),
                    static_cast<long long>(cells.cells_per_axis()), plain.steps_per_second, listed.steps_per_second,
                    listed.steps_per_second / plain.steps_per_second,
                    same_bits(plain.values, listed.values) ? "same" : "DIFFER");
    }
    return 0;
}
