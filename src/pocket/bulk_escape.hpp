#pragma once
// Escape to the bulk, with rebinding. The ligand starts at the centre of the
// pocket, as for the residence time; beyond the rim the energy stays at
// `barrier` (a flat bulk: no force, continuous with the pocket's zero slope at
// the rim), and a replica ends when it first reaches r_out, or after
// max_steps steps. Besides its time, a replica counts its rebindings: returns
// into the inner half of the pocket (r < r_b / 2) after having reached the rim
// (r >= r_b) since the start or the last return. Crossings of the rim itself
// would not do: a Brownian path that touches a surface recrosses it without
// end, so their count grows as dt shrinks; this one converges.

#include <cstddef>
#include <cstdint>

#include "ensemble/replica_selection.hpp"
#include "pocket/pocket_model.hpp"
#include "pocket/replica_lanes.hpp"
#include "rng/random_stream.hpp"

namespace vesko {

struct BulkEscapeSetup {
    BrownianConstants constants;  // the pocket's step; its escape_r2 is the rim's square
    double dt;
    double out_r2;    // r_out * r_out: the replica ends there
    double inner_r2;  // (r_b / 2)^2: a return inside counts as a rebinding
    std::uint64_t max_steps;
};

// A trajectory in the form the lane runner steps (see replica_lanes.hpp).
class BulkEscapeTrajectory {
public:
    // No steps at all when max_steps is 0 (and then no sigma check).
    bool start(const BulkEscapeSetup& setup, RandomStream&) {
        setup_ = &setup;
        if (setup.max_steps == 0) return true;
        check_sigma(setup.constants.sigma);
        steps_ = 1;
        return false;
    }

    double squared_distance() const { return r2_; }

    // One step; `factor` is the pocket force factor for squared_distance(),
    // which applies inside the rim only.
    bool advance(RandomStream& stream, double factor) {
        const BulkEscapeSetup& s = *setup_;
        const double pocket_factor = has_escaped(r2_, s.constants) ? 0.0 : factor;
        position_ = step_under_force(position_, pocket_force_from_factor(position_, r2_, pocket_factor), s.constants,
                                     stream);
        r2_ = vesko::squared_distance(position_);
        if (has_escaped(r2_, s.constants)) {
            reached_rim_ = true;
        } else if (reached_rim_ && r2_ < s.inner_r2) {
            ++rebindings_;
            reached_rim_ = false;
        }
        if (r2_ >= s.out_r2 || steps_ == s.max_steps) return true;
        ++steps_;
        return false;
    }

    double time() const { return setup_->dt * static_cast<double>(steps_); }

    // Reached r_out (a trajectory with no steps never has).
    bool escaped() const { return setup_->max_steps != 0 && r2_ >= setup_->out_r2; }

    std::uint64_t count() const { return rebindings_; }

private:
    const BulkEscapeSetup* setup_ = nullptr;
    Vector3 position_{0.0, 0.0, 0.0};
    double r2_ = 0.0;  // squared distance of position_ from the centre
    std::uint64_t steps_ = 0;
    std::uint64_t rebindings_ = 0;
    bool reached_rim_ = false;  // since the start or the last rebinding
};

// The replica kernel of the catalogue: replica k draws from item_stream(seed,
// k); batches run interleaved in lanes, like the residence kernel's.
struct BulkEscapeReplicas {
    static constexpr std::size_t MAX_BATCH = LANE_BATCH;
    static constexpr std::size_t UNIT = MAX_BATCH;
    static constexpr std::size_t LANES = 4;

    BulkEscapeSetup setup;
    std::uint64_t seed;

    BulkEscapeReplicas(std::uint64_t seed_, double barrier, double r_b, double r_out, double d0, double dt,
                       std::uint64_t max_steps)
        : setup{.constants = BrownianConstants(PocketParams{.barrier = barrier, .r_b = r_b, .d0 = d0, .dt = dt}),
                .dt = dt,
                .out_r2 = r_out * r_out,
                .inner_r2 = (0.5 * r_b) * (0.5 * r_b),
                .max_steps = max_steps},
          seed(seed_) {}

    double operator()(std::uint64_t k) const {
        RandomStream stream = item_stream(seed, k);
        return run_replica<BulkEscapeTrajectory>(setup, stream);
    }

    void values(std::uint64_t first, std::size_t count, double* out) const {
        run_replicas_in_lanes<BulkEscapeTrajectory, LANES>(setup, seed, ReplicaSelection{first}, count, out);
    }

    void sample(ReplicaSelection replicas, std::size_t count, double* out, bool* escaped,
                std::uint64_t* rebindings) const {
        run_replicas_in_lanes<BulkEscapeTrajectory, LANES>(setup, seed, replicas, count, out, escaped, rebindings);
    }
};

}  // namespace vesko
