#pragma once
// Sum of a replica kernel over a range of replica indices, on the worker pool.
//
// The grouping of the additions is fixed: the range is split at its midpoint
// (left part floor(n/2)) recursively down to single replicas, and every split
// adds its left partial sum to its right one. The bits of a sum therefore do
// not depend on the pool size or on which thread ran what.
//
// To spread the work, the tree is cut at a depth D: its 2^D nodes there are the
// units handed out to the workers (each summed by the same midpoint recursion),
// and the calling thread then adds the unit sums pairwise in tree order.
//
// A kernel may also compute a few consecutive replicas at once (see
// BatchKernel), interleaving their trajectories to hide the latency of each
// step; the values then go through the same tree from a small buffer.
//
// Interruption: a kernel calls interruption_point() every few thousand steps
// of one trajectory, and the runner asks a ReplicaCheckpoint before every
// replica (or batch), so that many short replicas stop as promptly as one
// long one.

#include <algorithm>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/interruption.hpp"
#include "ensemble/worker_pool.hpp"

namespace vesko {

// A kernel that can also fill out[0 .. count) with the values of the
// replicas first .. first + count - 1, for count <= MAX_BATCH; each value must
// equal kernel(first + j) exactly.
template <class Kernel>
concept BatchKernel = requires(const Kernel& kernel, std::uint64_t first, std::size_t count, double* out) {
    { Kernel::MAX_BATCH } -> std::convertible_to<std::size_t>;
    kernel.values(first, count, out);
};

namespace ensemble_detail {

// Enough units to balance replicas of very different cost over the threads,
// few enough that their partial sums are a small array.
inline constexpr unsigned MAX_UNIT_DEPTH = 12;  // 4096 units
// Units per thread wanted for balance when a batch kernel prefers long units.
inline constexpr std::uint64_t UNITS_PER_THREAD = 16;

// Midpoint-tree sum of values[0 .. count), count >= 1.
inline double buffer_tree_sum(const double* values, std::size_t count) {
    if (count == 1) return values[0];
    const std::size_t left = count / 2;
    const double left_sum = buffer_tree_sum(values, left);
    return left_sum + buffer_tree_sum(values + left, count - left);
}

// Midpoint-tree sum of kernel(i) over [first, first + count); an empty range
// sums to -0.0, as an empty ensemble does.
template <class Kernel>
double tree_sum(std::uint64_t first, std::uint64_t count, const Kernel& kernel, ReplicaCheckpoint& checkpoint) {
    if (count == 0) return -0.0;
    if constexpr (BatchKernel<Kernel>) {
        if (count <= Kernel::MAX_BATCH) {
            checkpoint();
            double values[Kernel::MAX_BATCH];
            kernel.values(first, static_cast<std::size_t>(count), values);
            return buffer_tree_sum(values, static_cast<std::size_t>(count));
        }
    } else {
        if (count == 1) {
            checkpoint();
            return kernel(first);
        }
    }
    const std::uint64_t left = count / 2;
    const double left_sum = tree_sum(first, left, kernel, checkpoint);
    return left_sum + tree_sum(first + left, count - left, kernel, checkpoint);
}

// The depth at which the tree is cut into units: 2^depth <= count, so that
// every unit is non-empty. A batch kernel gets units of about MAX_BATCH
// replicas unless that leaves too few units to keep the threads balanced.
template <class Kernel>
unsigned unit_depth(std::uint64_t count, unsigned threads) {
    const auto floor_log2 = [](std::uint64_t v) { return static_cast<unsigned>(std::bit_width(v) - 1); };
    unsigned depth = floor_log2(count);
    if constexpr (BatchKernel<Kernel>) {
        const std::uint64_t batch_units = std::max<std::uint64_t>(1, count / Kernel::MAX_BATCH);
        // One thread has nothing to balance: long units keep its lanes full
        // (a worker process of a cluster sums its pieces on one thread).
        const std::uint64_t balance_units = threads > 1 ? std::uint64_t{threads} * UNITS_PER_THREAD : 1;
        depth = std::min(depth, std::max(floor_log2(batch_units), floor_log2(balance_units)));
    }
    return std::min(depth, MAX_UNIT_DEPTH);
}

// The range of node `unit` at depth `depth` of the midpoint tree of
// [first, first + count).
inline void unit_range(std::uint64_t first, std::uint64_t count, unsigned depth, std::uint64_t unit,
                       std::uint64_t& unit_first, std::uint64_t& unit_count) {
    for (unsigned level = depth; level > 0; --level) {
        const std::uint64_t left = count / 2;
        if ((unit >> (level - 1)) & 1) {
            first += left;
            count -= left;
        } else {
            count = left;
        }
    }
    unit_first = first;
    unit_count = count;
}

// Pairwise sum of partials[0 .. count), count a power of two, in tree order.
inline double combine_units(const double* partials, std::uint64_t count) {
    if (count == 1) return partials[0];
    const std::uint64_t half = count / 2;
    const double left_sum = combine_units(partials, half);
    return left_sum + combine_units(partials + half, half);
}

template <class Kernel>
struct UnitJob {
    std::uint64_t first;
    std::uint64_t count;
    unsigned depth;
    const Kernel* kernel;
    double* partials;

    static void run(void* context, std::uint64_t unit) {
        const UnitJob& job = *static_cast<const UnitJob*>(context);
        std::uint64_t unit_first;
        std::uint64_t unit_count;
        unit_range(job.first, job.count, job.depth, unit, unit_first, unit_count);
        ReplicaCheckpoint checkpoint;
        job.partials[unit] = tree_sum(unit_first, unit_count, *job.kernel, checkpoint);
    }
};

}  // namespace ensemble_detail

// The sum of kernel(i) over the `count` replicas from `start` on, a range
// that may end at 2**64 itself (its end is never formed).
template <class Kernel>
double ensemble_sum_of_count(WorkerPool& pool, std::uint64_t start, std::uint64_t count, const Kernel& kernel) {
    if (count == 0) return -0.0;
    if (count == 1) return kernel(start);

    const unsigned depth = ensemble_detail::unit_depth<Kernel>(count, pool.size());
    std::vector<double> partials(std::uint64_t{1} << depth);
    ensemble_detail::UnitJob<Kernel> job{start, count, depth, &kernel, partials.data()};
    pool.run(partials.size(), &ensemble_detail::UnitJob<Kernel>::run, &job);
    return ensemble_detail::combine_units(partials.data(), partials.size());
}

// ensemble_sum on a given pool (tests use pools of chosen sizes).
template <class Kernel>
double ensemble_sum_on(WorkerPool& pool, std::uint64_t start, std::uint64_t end, const Kernel& kernel) {
    if (end <= start) return -0.0;
    return ensemble_sum_of_count(pool, start, end - start, kernel);
}

// Sum of kernel(i) over i in [start, end) on the process-wide worker pool
// (created by the first call, even for a range shorter than two). A range of
// length 0 sums to -0.0; a range of length 1 runs on the calling thread.
// Kernel: double(std::uint64_t index) const, may run concurrently for
// different indices; it calls interruption_point() every few thousand steps.
// The first exception thrown by a kernel stops the handing out of work and is
// rethrown here, on the calling thread, unchanged; so is Interrupted when the
// host asks to stop.
template <class Kernel>
double ensemble_sum(std::uint64_t start, std::uint64_t end, const Kernel& kernel) {
    return ensemble_sum_on(WorkerPool::process_pool(), start, end, kernel);
}

}  // namespace vesko
