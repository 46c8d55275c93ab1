// Replica-steps per second of the residence-time kernel on pools of one and
// two threads. A high barrier keeps every ligand in the pocket, so each
// replica takes exactly max_steps steps.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "ensemble/ensemble_sum.hpp"
#include "pocket/residence_time.hpp"

using namespace vesko;

int main(int argc, char** argv) {
    const std::uint64_t replicas = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20000;
    const std::uint64_t max_steps = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 2000;
    const PocketParams pocket{50.0, 1.0, 1.0, 1e-4};
    // The kernel mean_residence_time hands to the process pool, here on pools
    // of chosen sizes.
    const ResidenceKernel kernel{FirstPassageSetup(pocket, max_steps), 1};
    const double steps = static_cast<double>(replicas) * static_cast<double>(max_steps);
    double one_thread = 0.0;
    for (unsigned threads : {1u, 2u}) {
        WorkerPool pool(threads);
        const auto begin = std::chrono::steady_clock::now();
        const double sum = ensemble_sum_on(pool, 0, replicas, kernel);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        const double rate = steps / seconds;
        if (threads == 1) one_thread = rate;
        std::printf("threads %u: %.1f M replica-steps/s (%.2f ns/step, mean %.6g)%s\n", threads, rate / 1e6,
                    1e9 / rate * threads, sum / static_cast<double>(replicas),
                    threads == 1 ? "" : "");
        if (threads == 2) std::printf("speed-up 1 -> 2 threads: %.2fx\n", rate / one_thread);
    }
    std::printf("mean_residence_time: %.6g\n", mean_residence_time(pocket, max_steps, 1000, 1));
    return 0;
}
