#pragma once
// The trajectory of one tauRAMD replica: Brownian steps from the centre under
// the pocket force plus the push, until the ligand leaves the pocket or the
// step budget is spent. The same type, with an observer that records points,
// is the recorded escape path (escape_path.hpp): the path is that replica's
// trajectory by construction.

#include <cstdint>
#include <utility>

#include "pocket/pocket_model.hpp"
#include "pocket/tauramd_push.hpp"
#include "rng/random_stream.hpp"

namespace vesko {

struct EgressSetup {
    BrownianConstants constants;
    double dt;
    double accel;
    std::uint64_t reorient_steps;
    std::uint64_t max_steps;

    EgressSetup(const PocketParams& params, double accel_, std::uint64_t reorient_steps_, std::uint64_t max_steps_)
        : constants(params), dt(params.dt), accel(accel_), reorient_steps(reorient_steps_), max_steps(max_steps_) {}
};

// Sees the positions of a trajectory as it goes: after_step(position) after
// every step, then escaped(position) when that step left the pocket. It never
// changes the trajectory. The replicas of an ensemble watch nothing.
struct NoObserver {
    void after_step(const Vector3&) {}
    void escaped(const Vector3&) {}
};

// A trajectory in the form the lane runner steps (see replica_lanes.hpp).
// Draw order: [first direction when accel > 0], then per step [new direction
// when due] and the three noise values.
template <class Observer = NoObserver>
class EgressTrajectory {
public:
    EgressTrajectory() = default;
    explicit EgressTrajectory(Observer observer) : observer_(std::move(observer)) {}

    bool start(const EgressSetup& setup, RandomStream& stream) {
        setup_ = &setup;
        push_ = TauramdPush(setup.accel, setup.reorient_steps, stream);
        if (setup.max_steps == 0) return true;
        // sigma is the same on every step, so one check before the first
        // noise draw fails exactly where a check on every step would.
        check_sigma(setup.constants.sigma);
        return false;
    }

    double squared_distance() const { return r2_; }

    // One step; `factor` is the pocket force factor for squared_distance().
    bool advance(RandomStream& stream, double factor) {
        const BrownianConstants& c = setup_->constants;
        push_.before_step(stream);
        Vector3 force = pocket_force_from_factor(position_, r2_, factor);
        if (push_.active()) force = add_push(force, push_.force());
        position_ = step_under_force(position_, force, c, stream);
        ++steps_;
        observer_.after_step(position_);
        r2_ = vesko::squared_distance(position_);
        if (has_escaped(r2_, c)) {
            observer_.escaped(position_);
            return true;
        }
        return steps_ == setup_->max_steps;
    }

    double time() const { return setup_->dt * static_cast<double>(steps_); }

    // Left the pocket (a trajectory with no steps never has).
    bool escaped() const { return steps_ != 0 && has_escaped(r2_, setup_->constants); }

private:
    const EgressSetup* setup_ = nullptr;
    TauramdPush push_;
    Vector3 position_{0.0, 0.0, 0.0};
    double r2_ = 0.0;  // squared distance of position_ from the centre
    std::uint64_t steps_ = 0;
    [[no_unique_address]] Observer observer_{};
};

}  // namespace vesko
