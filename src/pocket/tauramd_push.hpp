#pragma once
// The tauRAMD push: a force of fixed magnitude `accel` whose random direction
// is re-drawn every `reorient_steps` steps (at step 0 too). Active only when
// accel > 0; otherwise nothing is ever drawn.

#include <cstdint>

#include "core/vector3.hpp"
#include "rng/random_stream.hpp"

namespace vesko {

class TauramdPush {
public:
    TauramdPush() = default;  // no push

    // Draws the first direction when the push is active.
    TauramdPush(double accel, std::uint64_t reorient_steps, RandomStream& stream)
        : accel_(accel), reorient_steps_(reorient_steps), active_(accel > 0.0) {
        if (active_) direction_ = stream.unit_vector();
    }

    bool active() const { return active_; }

    // Called before step i (i = 0, 1, ...): re-draws the direction when i is
    // a multiple of reorient_steps. A countdown replaces i mod reorient_steps.
    void before_step(RandomStream& stream) {
        if (!active_ || reorient_steps_ == 0) return;
        if (steps_to_reorient_ == 0) {
            direction_ = stream.unit_vector();
            steps_to_reorient_ = reorient_steps_;
        }
        --steps_to_reorient_;
    }

    // accel * direction.
    Vector3 force() const { return Vector3{accel_ * direction_.x, accel_ * direction_.y, accel_ * direction_.z}; }

private:
    double accel_ = 0.0;
    std::uint64_t reorient_steps_ = 0;
    bool active_ = false;
    std::uint64_t steps_to_reorient_ = 0;
    Vector3 direction_{0.0, 0.0, 0.0};
};

}  // namespace vesko
