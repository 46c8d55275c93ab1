// Throughput of the random streams on one core: the raw keystream of each
// block kernel, 64-bit reads through a stream, and standard normal draws.
// Prints one "name kernel value" line per figure, for benchmarks/bench_rng.py.
//
// usage: bench_rng_stream [seconds per figure, default 0.5]

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "rng/random_stream.hpp"

namespace {

// CPU time of this thread: the figures are per core, whatever else the machine runs.
double thread_seconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Keeps the optimiser from dropping the measured work.
volatile std::uint64_t sink_u64;
volatile double sink_f64;

// Runs `batch` (which returns how many units it did) until `seconds` pass,
// three times, and returns the best rate in units per second.
template <class Batch>
double best_rate(double seconds, Batch batch) {
    double best = 0.0;
    for (int rep = 0; rep < 3; ++rep) {
        const double start = thread_seconds();
        double units = 0.0;
        double elapsed = 0.0;
        do {
            units += batch();
            elapsed = thread_seconds() - start;
        } while (elapsed < seconds / 3);
        if (units / elapsed > best) best = units / elapsed;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 0.5;
    const auto chosen = vesko::active_isa();
    const auto key = vesko::expand_seed(1);
    std::vector<std::uint32_t> out(vesko::CHACHA_REFILL_WORDS);
    std::vector<double> draws(1 << 14);

    for (const vesko::Isa isa : vesko::supported_isas()) {
        vesko::set_active_isa(isa);
        const char* name = vesko::isa_name(isa);

        std::uint64_t counter = 0;
        const double keystream = best_rate(seconds, [&] {
            constexpr int refills = 256;
            for (int i = 0; i < refills; ++i) {
                vesko::chacha12_refill(key.data(), counter, out.data());
                counter += vesko::CHACHA_BLOCKS_PER_REFILL;
            }
            sink_u64 = out[3];
            return double(refills) * vesko::CHACHA_REFILL_WORDS * 4;
        });
        std::printf("keystream_bytes_per_s %s %.4g\n", name, keystream);

        auto words = vesko::RandomStream::from_seed(2);
        const double u64_reads = best_rate(seconds, [&] {
            constexpr int reads = 1 << 16;
            std::uint64_t acc = 0;
            for (int i = 0; i < reads; ++i) acc += words.next_u64();
            sink_u64 = acc;
            return double(reads);
        });
        std::printf("next_u64_per_s %s %.4g\n", name, u64_reads);

        // Fills an array, as numpy's standard_normal(size=n) does.
        auto normals = vesko::RandomStream::from_seed(3);
        const double normal_draws = best_rate(seconds, [&] {
            for (double& z : draws) z = normals.normal(0.0, 1.0);
            sink_f64 = draws[draws.size() / 2];
            return double(draws.size());
        });
        std::printf("normal_per_s %s %.4g\n", name, normal_draws);
        std::fflush(stdout);
    }
    vesko::set_active_isa(chosen);
    return 0;
}
