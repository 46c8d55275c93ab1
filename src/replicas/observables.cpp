#include "replicas/observables.hpp"

#include <type_traits>
#include <variant>

#include "ensemble/ensemble_sample.hpp"
#include "ensemble/ensemble_sum.hpp"
#include "replicas/generated/observable_kernels.hpp"

namespace vesko {

namespace {

// A kernel's sample() in the form of the sampler of ensemble_sample, which
// hands each unit its slice of the values and flags: the slice of the
// integer column is found at the same offset.
template <class Kernel>
struct ColumnSampler {
    const Kernel* kernel;
    const double* values;
    std::uint64_t* counts;

    void operator()(ReplicaSelection replicas, std::size_t n, double* out, bool* escaped) const {
        kernel->sample(replicas, n, out, escaped, counts != nullptr ? counts + (out - values) : nullptr);
    }
};

template <class O>
using KernelOf = std::remove_cvref_t<decltype(replica_kernel(std::declval<const O&>(), std::uint64_t{}))>;

}  // namespace

bool has_escape_flags(const Observable& observable) {
    return std::visit([](const auto& o) { return std::remove_cvref_t<decltype(o)>::FLAGS; }, observable);
}

bool has_counts(const Observable& observable) {
    return std::visit([](const auto& o) { return std::remove_cvref_t<decltype(o)>::COUNTS; }, observable);
}

void sample_replicas(const Observable& observable, std::uint64_t seed, ReplicaSelection replicas, std::uint64_t count,
                     double* out, bool* escaped, std::uint64_t* counts) {
    if (count == 0) return;
    std::visit(
        [&](const auto& o) {
            using Kernel = KernelOf<std::remove_cvref_t<decltype(o)>>;
            const Kernel kernel = replica_kernel(o, seed);
            ensemble_sample(replicas, count, Kernel::UNIT, ColumnSampler<Kernel>{&kernel, out, counts}, out, escaped);
        },
        observable);
}

double replica_range_sum(const Observable& observable, std::uint64_t seed, std::uint64_t first, std::uint64_t count) {
    // Nothing is built for an empty range (a crowded cell list, say).
    if (count == 0) return -0.0;
    return std::visit(
        [&](const auto& o) {
            const auto kernel = replica_kernel(o, seed);
            return ensemble_sum_of_count(WorkerPool::process_pool(), first, count, kernel);
        },
        observable);
}

}  // namespace vesko
