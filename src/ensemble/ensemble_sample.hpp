#pragma once
// The values of many replicas, one by one, on the worker pool: the
// counterpart of ensemble_sum for callers that keep each replica's value.
//
// The selection is cut into units of consecutive positions that the workers
// take in turn; a unit is handed whole to the sampler, which may run its
// replicas interleaved (the same lane kernels as the sums). Every value has
// the bits the replica has in any sum, so the cutting changes nothing but
// the speed.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "ensemble/replica_selection.hpp"
#include "ensemble/worker_pool.hpp"

namespace vesko {

namespace ensemble_detail {

// Units per thread wanted so that replicas of very different cost balance.
inline constexpr std::uint64_t SAMPLE_UNITS_PER_THREAD = 16;

template <class Sampler>
struct SampleJob {
    ReplicaSelection replicas;
    std::uint64_t count;
    std::uint64_t unit_length;
    const Sampler* sampler;
    double* out;
    bool* escaped;

    static void run(void* context, std::uint64_t unit) {
        const SampleJob& job = *static_cast<const SampleJob*>(context);
        const std::uint64_t begin = unit * job.unit_length;
        const std::uint64_t length = std::min(job.unit_length, job.count - begin);
        (*job.sampler)(job.replicas.from(begin), static_cast<std::size_t>(length), job.out + begin,
                       job.escaped != nullptr ? job.escaped + begin : nullptr);
    }
};

}  // namespace ensemble_detail

// Fills out[j] (and escaped[j] when escaped is not null) for the replica at
// position j of the selection, j < count. Sampler:
//   void(ReplicaSelection replicas, std::size_t n, double* out, bool* escaped) const
// with n <= max_unit. The first exception of a sampler is rethrown here.
template <class Sampler>
void ensemble_sample_on(WorkerPool& pool, ReplicaSelection replicas, std::uint64_t count, std::size_t max_unit,
                        const Sampler& sampler, double* out, bool* escaped) {
    if (count == 0) return;
    const std::uint64_t wanted_units = std::uint64_t{pool.size()} * ensemble_detail::SAMPLE_UNITS_PER_THREAD;
    const std::uint64_t balanced = (count + wanted_units - 1) / wanted_units;
    const std::uint64_t unit_length = std::clamp<std::uint64_t>(balanced, 1, std::max<std::size_t>(max_unit, 1));
    const std::uint64_t units = (count + unit_length - 1) / unit_length;
    ensemble_detail::SampleJob<Sampler> job{replicas, count, unit_length, &sampler, out, escaped};
    pool.run(units, &ensemble_detail::SampleJob<Sampler>::run, &job);
}

template <class Sampler>
void ensemble_sample(ReplicaSelection replicas, std::uint64_t count, std::size_t max_unit, const Sampler& sampler,
                     double* out, bool* escaped) {
    ensemble_sample_on(WorkerPool::process_pool(), replicas, count, max_unit, sampler, out, escaped);
}

}  // namespace vesko
