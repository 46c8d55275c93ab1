// The values of a selection of replicas on the pool: every position once,
// whatever the pool size, and a busy pool never blocks a second caller.

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "check.hpp"
#include "ensemble/ensemble_sample.hpp"
#include "ensemble/ensemble_sum.hpp"
#include "ensemble/worker_pool.hpp"

using namespace vesko;

namespace {

// Gives deterministic values of both signs, with zeros wherever i is a multiple of 13, so each
// position's result can be recomputed and compared bit for bit.
double value_of(std::uint64_t i) { return std::sin(static_cast<double>(i) * 0.37) * static_cast<double>(i % 13); }

// Fills each position with value_of of its replica, flags even replicas as escaped when a flag
// array is given, and counts one call per position.
struct Sampler {
    std::atomic<std::uint64_t>* calls;

    void operator()(ReplicaSelection replicas, std::size_t n, double* out, bool* escaped) const {
        for (std::size_t j = 0; j < n; ++j) {
            out[j] = value_of(replicas[j]);
            if (escaped != nullptr) escaped[j] = replicas[j] % 2 == 0;
            calls->fetch_add(1);
        }
    }
};

}  // namespace

TEST_CASE("every position is filled once with its replica's value") {
    // Pool sizes, counts around 128 and unit limits of 1, 7 and 128 together produce units that
    // are split, shortened or single.
    for (unsigned threads : {1u, 2u, 3u}) {
        WorkerPool pool(threads);
        for (std::uint64_t count : {0u, 1u, 2u, 5u, 127u, 128u, 129u, 10000u}) {
            for (std::size_t max_unit : {1u, 7u, 128u}) {
                std::atomic<std::uint64_t> calls{0};
                std::vector<double> out(count, -1.0);
                std::vector<char> flags(count + 1, 2);
                bool* escaped = reinterpret_cast<bool*>(flags.data());
                // A selection with start 1000 and no index array stands for the contiguous
                // replicas 1000, 1001 and onward, as the checks below confirm.
                ensemble_sample_on(pool, ReplicaSelection{1000, nullptr}, count, max_unit, Sampler{&calls}, out.data(),
                                   escaped);
                // The call count equals the number of positions, so no position was computed twice
                // or skipped.
                CHECK(calls.load() == count);
                for (std::uint64_t j = 0; j < count; ++j) {
                    CHECK_BITS(out[j], value_of(1000 + j));
                    CHECK(escaped[j] == ((1000 + j) % 2 == 0));
                }
                std::vector<std::uint64_t> indices;
                // Multiplying by 7919 modulo 1001 scatters the indices over 0 to 1000. At a count
                // of 10000 some indices repeat, and each repeat still fills its own position.
                for (std::uint64_t j = 0; j < count; ++j) indices.push_back((j * 7919) % 1001);
                std::vector<double> picked(count);
                // A null flag pointer is passed here, and the sampler checks for it before writing
                // flags.
                ensemble_sample_on(pool, ReplicaSelection{0, indices.data()}, count, max_unit, Sampler{&calls},
                                   picked.data(), nullptr);
                for (std::uint64_t j = 0; j < count; ++j) CHECK_BITS(picked[j], value_of(indices[j]));
            }
        }
    }
}

TEST_CASE("a sampler's error reaches the caller") {
    WorkerPool pool(2);
    // The default selection reaches replica 333 within 1000 positions, so the sampler throws
    // partway through the run.
    const auto failing = [](ReplicaSelection replicas, std::size_t n, double* out, bool*) {
        for (std::size_t j = 0; j < n; ++j) {
            if (replicas[j] == 333) throw std::runtime_error("replica 333");
            out[j] = 0.0;
        }
    };
    std::vector<double> out(1000);
    CHECK_THROWS_MSG(ensemble_sample_on(pool, ReplicaSelection{}, 1000, 8, failing, out.data(), nullptr),
                     std::runtime_error, "replica 333");
    std::atomic<std::uint64_t> calls{0};
    // The pool stays usable after an error: a full run afterward completes all 1000 calls.
    ensemble_sample_on(pool, ReplicaSelection{}, 1000, 8, Sampler{&calls}, out.data(), nullptr);
    CHECK(calls.load() == 1000);
}

TEST_CASE("a second caller computes on its own thread while the pool is busy") {
    WorkerPool pool(2);
    std::mutex mutex;
    std::condition_variable changed;
    bool second_done = false;
    double second_sum = 0.0;
    // The first caller's units wait for the second caller to finish: if the
    // second one waited for the pool instead, neither would ever end.
    const auto waiting_kernel = [&](std::uint64_t) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return second_done; });
        return 1.0;
    };
    std::thread first([&] { ensemble_sum_on(pool, 0, 4, waiting_kernel); });
    // The pause gives the first caller's four units time to take the workers before the second
    // call starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto kernel = [](std::uint64_t i) { return value_of(i); };
    const double sum = ensemble_sum_on(pool, 0, 1000, kernel);
    {
        std::lock_guard lock(mutex);
        second_done = true;
        second_sum = sum;
    }
    changed.notify_all();
    first.join();
    WorkerPool alone(1);
    // The sum from the busy pool must match a one-worker pool bit for bit, so computing on the
    // caller's thread leaves the order of addition unchanged.
    CHECK_BITS(second_sum, ensemble_sum_on(alone, 0, 1000, kernel));
}

CHECK_MAIN()
