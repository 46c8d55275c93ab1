// Replica-steps per second of mean_residence_time's kernel on worker pools of
// chosen sizes. A high barrier keeps every ligand in the pocket, so each
// replica takes exactly max_steps steps and the steps are countable.
//
//     bench_pocket_residence [replicas] [max_steps] [threads...]
//
// Prints one line per pool size: "threads T wall_rate cpu_rate", rates in
// replica-steps per second of wall time and of process CPU time.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "ensemble/ensemble_sum.hpp"
#include "pocket/residence_time.hpp"

using namespace vesko;

int main(int argc, char** argv) {
    const std::uint64_t replicas = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20000;
    const std::uint64_t max_steps = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 2000;
    std::vector<unsigned> pool_sizes;
    for (int a = 3; a < argc; ++a) pool_sizes.push_back(static_cast<unsigned>(std::strtoul(argv[a], nullptr, 10)));
    if (pool_sizes.empty()) pool_sizes = {1, 2};

    const PocketParams pocket{.barrier = 50.0, .r_b = 1.0, .d0 = 1.0, .dt = 1e-4};
    // The kernel mean_residence_time hands to the process pool, here on pools
    // of chosen sizes.
    const ResidenceKernel kernel{FirstPassageSetup(pocket, max_steps), 1};
    const double steps = static_cast<double>(replicas) * static_cast<double>(max_steps);
    for (unsigned threads : pool_sizes) {
        WorkerPool pool(threads);
        const std::clock_t cpu_begin = std::clock();
        const auto wall_begin = std::chrono::steady_clock::now();
        const double sum = ensemble_sum_on(pool, 0, replicas, kernel);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_begin).count();
        const double cpu = static_cast<double>(std::clock() - cpu_begin) / CLOCKS_PER_SEC;
        // A sum of equal terms need not be exact in floating point: an escape
        // shortens a replica by at least one step, far beyond rounding.
        const double expected = static_cast<double>(replicas) * pocket.dt * static_cast<double>(max_steps);
        if (std::fabs(sum - expected) > 0.5 * pocket.dt) {
            std::fprintf(stderr, "some replicas escaped: the step count is not exact\n");
            return 1;
        }
        std::printf("threads %u %.6g %.6g\n", threads, steps / wall, steps / cpu);
    }
    return 0;
}
