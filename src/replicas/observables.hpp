#pragma once
// The four stochastic observables as per-replica computations: the values of
// any selection of replicas, and the sum of a range of replicas in the fixed
// midpoint grouping of the ensemble runner. Both use the very kernels of the
// module's means, so a replica's value has the bits it contributes there, and
// the range [0, n) sums to the bits the mean divides.

#include <cstdint>
#include <variant>
#include <vector>

#include "core/vector3.hpp"
#include "ensemble/replica_selection.hpp"
#include "pocket/pocket_model.hpp"

namespace vesko {

struct ResidenceObservable {
    PocketParams params;
    std::uint64_t max_steps;
};

struct EgressObservable {
    PocketParams params;
    double accel;
    std::uint64_t reorient_steps;
    std::uint64_t max_steps;
};

struct FreeObservable {
    double d0;
    double dt;
    std::uint64_t steps;
};

struct CrowdedObservable {
    double d0;
    double dt;
    std::uint64_t steps;
    double box_l;
    std::vector<Vector3> crowders;
    double sigma;
    double eps;
};

using Observable = std::variant<ResidenceObservable, EgressObservable, FreeObservable, CrowdedObservable>;

// Whether the observable is a time with a step budget (and so has escape flags).
bool has_escape_flags(const Observable& observable);

// out[j] = the value of the replica at position j of the selection, for
// j < count, computed on the worker pool; escaped[j] (when escaped is not
// null, for the two time observables only) says whether it left the pocket
// within its step budget.
void sample_replicas(const Observable& observable, std::uint64_t seed, ReplicaSelection replicas, std::uint64_t count,
                     double* out, bool* escaped);

// The sum of the values of replicas [first, first + count) in the midpoint
// grouping of that range, computed on the worker pool without storing the
// values; -0.0 for an empty range. A range that is a node of the midpoint
// tree of [0, n) sums to that node's partial sum.
double replica_range_sum(const Observable& observable, std::uint64_t seed, std::uint64_t first, std::uint64_t count);

}  // namespace vesko
