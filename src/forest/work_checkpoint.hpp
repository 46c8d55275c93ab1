#pragma once
// Interruption points for forest work, placed by the work done rather than by
// time: a tree node, a block of walks, a segment of one very deep walk. The
// work between two checks is bounded whatever the shape of the trees, so a
// single deep tree answers Ctrl-C as promptly as many shallow ones, and the
// check itself (a relaxed load on a worker, a host poll on a host thread) is
// paid once per many cheap steps.

#include <cstdint>

#include "core/interruption.hpp"

namespace vesko {

class WorkCheckpoint {
public:
    // `steps_between_checks` cheap steps (a node visit of a walk, an entry of
    // a partition) pass between two interruption points.
    explicit WorkCheckpoint(std::uint64_t steps_between_checks) noexcept
        : interval_(steps_between_checks), left_(steps_between_checks) {}

    // Counts `steps` done; throws Interrupted when the work must stop.
    void operator()(std::uint64_t steps) {
#ifdef VESKO_FOREST_UNCHECKED
        // Only benchmarks build this, to measure what the checks cost.
        (void)steps;
        return;
#endif
        if (steps < left_) {
            left_ -= steps;
            return;
        }
        left_ = interval_;
        interruption_point();
    }

private:
    std::uint64_t interval_;
    std::uint64_t left_;
};

// Cheap steps between two checks: about a tenth of a millisecond of walking
// or partitioning.
inline constexpr std::uint64_t FOREST_STEPS_BETWEEN_CHECKS = std::uint64_t{1} << 16;

}  // namespace vesko
