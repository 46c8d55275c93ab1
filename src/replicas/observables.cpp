#include "replicas/observables.hpp"

#include <span>

#include "diffusion/crowded_diffusion.hpp"
#include "diffusion/crowder_cells.hpp"
#include "diffusion/free_diffusion.hpp"
#include "ensemble/ensemble_sample.hpp"
#include "ensemble/ensemble_sum.hpp"
#include "pocket/egress_time.hpp"
#include "pocket/residence_time.hpp"

namespace vesko {

namespace {

// Scalar kernels in the sampler's form: one replica after another.
constexpr std::size_t SCALAR_UNIT = 16;

template <class Kernel>
struct ScalarSampler {
    const Kernel* kernel;

    void operator()(ReplicaSelection replicas, std::size_t n, double* out, bool*) const {
        for (std::size_t j = 0; j < n; ++j) out[j] = (*kernel)(replicas[j]);
    }
};

template <class Kernel>
struct LaneSampler {
    const Kernel* kernel;

    void operator()(ReplicaSelection replicas, std::size_t n, double* out, bool* escaped) const {
        kernel->sample(replicas, n, out, escaped);
    }
};

struct FreeKernel {
    FreeParams params;
    double operator()(std::uint64_t index) const { return free_replica(params, index); }
};

struct CrowdedKernel {
    const CrowdedParams* params;
    const CrowderCells* cells;
    double operator()(std::uint64_t index) const { return crowded_replica(*params, *cells, index); }
};

// The crowded parameters and their cell list, as the module's call builds them.
struct CrowdedSetup {
    CrowdedParams params;
    CrowderCells cells;

    CrowdedSetup(const CrowdedObservable& o, std::uint64_t seed, bool will_step)
        : params{o.crowders, o.d0, o.dt, o.steps, o.box_l, o.sigma, o.eps, seed},
          cells(will_step ? CrowderCells::build(std::span<const Vector3>(params.crowders), o.box_l, o.sigma)
                          : CrowderCells{}) {}
};

}  // namespace

bool has_escape_flags(const Observable& observable) {
    return std::holds_alternative<ResidenceObservable>(observable) ||
           std::holds_alternative<EgressObservable>(observable);
}

void sample_replicas(const Observable& observable, std::uint64_t seed, ReplicaSelection replicas, std::uint64_t count,
                     double* out, bool* escaped) {
    if (count == 0) return;
    if (const auto* o = std::get_if<ResidenceObservable>(&observable)) {
        const ResidenceKernel kernel{FirstPassageSetup(o->params, o->max_steps), seed};
        ensemble_sample(replicas, count, ResidenceKernel::MAX_BATCH, LaneSampler<ResidenceKernel>{&kernel}, out,
                        escaped);
    } else if (const auto* o = std::get_if<EgressObservable>(&observable)) {
        const EgressKernel kernel{EgressSetup(o->params, o->accel, o->reorient_steps, o->max_steps), seed};
        ensemble_sample(replicas, count, EgressKernel::MAX_BATCH, LaneSampler<EgressKernel>{&kernel}, out, escaped);
    } else if (const auto* o = std::get_if<FreeObservable>(&observable)) {
        const FreeKernel kernel{FreeParams{seed, o->steps, o->d0, o->dt}};
        ensemble_sample(replicas, count, SCALAR_UNIT, ScalarSampler<FreeKernel>{&kernel}, out, nullptr);
    } else {
        const auto& crowded = std::get<CrowdedObservable>(observable);
        const CrowdedSetup setup(crowded, seed, crowded.steps != 0);
        const CrowdedKernel kernel{&setup.params, &setup.cells};
        ensemble_sample(replicas, count, SCALAR_UNIT, ScalarSampler<CrowdedKernel>{&kernel}, out, nullptr);
    }
}

double replica_range_sum(const Observable& observable, std::uint64_t seed, std::uint64_t first, std::uint64_t count) {
    WorkerPool& pool = WorkerPool::process_pool();
    if (const auto* o = std::get_if<ResidenceObservable>(&observable)) {
        return ensemble_sum_of_count(pool, first, count,
                                     ResidenceKernel{FirstPassageSetup(o->params, o->max_steps), seed});
    }
    if (const auto* o = std::get_if<EgressObservable>(&observable)) {
        return ensemble_sum_of_count(
            pool, first, count, EgressKernel{EgressSetup(o->params, o->accel, o->reorient_steps, o->max_steps), seed});
    }
    if (const auto* o = std::get_if<FreeObservable>(&observable)) {
        return ensemble_sum_of_count(pool, first, count, FreeKernel{FreeParams{seed, o->steps, o->d0, o->dt}});
    }
    const auto& crowded = std::get<CrowdedObservable>(observable);
    const CrowdedSetup setup(crowded, seed, crowded.steps != 0 && count != 0);
    return ensemble_sum_of_count(pool, first, count, CrowdedKernel{&setup.params, &setup.cells});
}

}  // namespace vesko
