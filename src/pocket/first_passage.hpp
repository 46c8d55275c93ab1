#pragma once
// The trajectory of one residence-time replica: plain Brownian steps from the
// centre until the ligand leaves the pocket or the step budget is spent.

#include <cstdint>

#include "pocket/pocket_model.hpp"
#include "rng/random_stream.hpp"

namespace vesko {

struct FirstPassageSetup {
    BrownianConstants constants;
    double dt;
    std::uint64_t max_steps;

    FirstPassageSetup(const PocketParams& params, std::uint64_t max_steps_)
        : constants(params), dt(params.dt), max_steps(max_steps_) {}
};

// A trajectory in the form the lane runner steps (see replica_lanes.hpp).
class FirstPassageTrajectory {
public:
    // No steps at all when max_steps is 0 (and then no sigma check).
    bool start(const FirstPassageSetup& setup, RandomStream&) {
        setup_ = &setup;
        if (setup.max_steps == 0) return true;
        check_sigma(setup.constants.sigma);
        steps_ = 1;
        return false;
    }

    double squared_distance() const { return r2_; }

    // One step; `factor` is the pocket force factor for squared_distance().
    bool advance(RandomStream& stream, double factor) {
        const BrownianConstants& c = setup_->constants;
        position_ = step_under_force(position_, pocket_force_from_factor(position_, r2_, factor), c, stream);
        r2_ = vesko::squared_distance(position_);
        if (has_escaped(r2_, c) || steps_ == setup_->max_steps) return true;
        ++steps_;
        return false;
    }

    double time() const { return setup_->dt * static_cast<double>(steps_); }

    // Left the pocket (a trajectory with no steps never has).
    bool escaped() const { return setup_->max_steps != 0 && has_escaped(r2_, setup_->constants); }

private:
    const FirstPassageSetup* setup_ = nullptr;
    Vector3 position_{0.0, 0.0, 0.0};
    double r2_ = 0.0;  // squared distance of position_ from the centre
    std::uint64_t steps_ = 0;
};

}  // namespace vesko
