#pragma once
// The per-replica observables of the catalogue (observables.toml) as
// computations: the values of any selection of replicas, and the sum of a
// range of replicas in the fixed midpoint grouping of the ensemble runner.
// Both use the very kernels of the means, so a replica's value has the bits
// it contributes there, and the range [0, n) sums to the bits the mean
// divides. Each observable is a structure of its parameters (generated from
// the catalogue) and a replica kernel (see replica_kernels.hpp).

#include <cstdint>

#include "ensemble/replica_selection.hpp"
#include "replicas/generated/observable_types.hpp"

namespace vesko {

// Whether the observable is a time with a step budget (and so has escape flags).
bool has_escape_flags(const Observable& observable);

// Whether the observable gives each replica an integer besides its value.
bool has_counts(const Observable& observable);

// out[j] = the value of the replica at position j of the selection, for
// j < count, computed on the worker pool; escaped[j] (when escaped is not
// null, for the time observables only) says whether it left within its step
// budget, and counts[j] (when not null, for observables with counts) is its
// integer.
void sample_replicas(const Observable& observable, std::uint64_t seed, ReplicaSelection replicas, std::uint64_t count,
                     double* out, bool* escaped, std::uint64_t* counts = nullptr);

// The sum of the values of replicas [first, first + count) in the midpoint
// grouping of that range, computed on the worker pool without storing the
// values; -0.0 for an empty range. A range that is a node of the midpoint
// tree of [0, n) sums to that node's partial sum. The range may end at 2**64.
double replica_range_sum(const Observable& observable, std::uint64_t seed, std::uint64_t first, std::uint64_t count);

}  // namespace vesko
