#pragma once
// A loop over independent units of work, run on the worker pool, that fails
// the way the plain loop `for u in 0 .. units: body(u)` would.
//
// The units run in any order and side by side, so the first exception to be
// thrown is not necessarily the one the plain loop meets first. Every failure
// is therefore kept with its unit number, and the loop rethrows the failure
// of the lowest-numbered unit. Units above a known failure are skipped, since
// the plain loop would never have reached them; units below it still run, as
// one of them may fail first in loop order.

#include <atomic>
#include <cstdint>
#include <exception>
#include <limits>
#include <mutex>

#include "ensemble/worker_pool.hpp"

namespace vesko {

namespace unit_loop_detail {

inline constexpr std::uint64_t NO_FAILURE = std::numeric_limits<std::uint64_t>::max();

template <class Body>
struct Loop {
    const Body* body;
    std::atomic<std::uint64_t> lowest_failure{NO_FAILURE};
    std::mutex failure_mutex;
    std::exception_ptr failure;

    static void run(void* context, std::uint64_t unit) {
        Loop& loop = *static_cast<Loop*>(context);
        if (unit > loop.lowest_failure.load(std::memory_order_acquire)) return;
        try {
            (*loop.body)(unit);
        } catch (...) {
            std::lock_guard lock(loop.failure_mutex);
            if (unit < loop.lowest_failure.load(std::memory_order_relaxed)) {
                loop.failure = std::current_exception();
                loop.lowest_failure.store(unit, std::memory_order_release);
            }
        }
    }
};

}  // namespace unit_loop_detail

// Runs body(u) for every u in [0, units) on the pool and returns when all have
// run; rethrows the exception of the lowest-numbered failing unit. Body:
// void(std::uint64_t unit) const, safe to call concurrently for different
// units. An interrupt from the host ends the loop as WorkerPool::run does.
template <class Body>
void for_each_unit(WorkerPool& pool, std::uint64_t units, const Body& body) {
    unit_loop_detail::Loop<Body> loop;
    loop.body = &body;
    pool.run(units, &unit_loop_detail::Loop<Body>::run, &loop);
    if (loop.failure) std::rethrow_exception(loop.failure);
}

}  // namespace vesko
