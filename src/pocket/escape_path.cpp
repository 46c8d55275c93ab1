#include "pocket/escape_path.hpp"

#include <algorithm>
#include <string>

#include "core/decimal.hpp"
#include "core/fatal_error.hpp"
#include "core/messages.hpp"
#include "ensemble/memory_budget.hpp"
#include "pocket/egress_trajectory.hpp"
#include "pocket/replica_lanes.hpp"
#include "rng/random_stream.hpp"

namespace vesko {
namespace {

using Wide = unsigned __int128;

// Points reserved at first: enough for short paths, never the worst case of a
// long one (most ligands escape long before max_steps).
inline constexpr std::uint64_t INITIAL_PATH_POINTS = 1024;

// The observer that records the path: every stride-th position and the
// escape position, each charged against the cap before it is stored. The
// array never holds room for more points than the cap allows.
class PathRecorder {
public:
    PathRecorder(std::vector<Vector3>& path, std::uint64_t stride, std::uint64_t cap_bytes,
                 std::uint64_t bytes_per_point)
        : path_(&path),
          stride_(stride),
          cap_bytes_(cap_bytes),
          bytes_per_point_(bytes_per_point),
          max_points_(cap_bytes / bytes_per_point) {}

    // Called for step i + 1 after step i: records when i mod stride is 0.
    void after_step(const Vector3& position) {
        if (stride_ == 0) return;
        if (steps_to_record_ == 0) {
            record(position);
            steps_to_record_ = stride_;
        }
        --steps_to_record_;
    }

    void escaped(const Vector3& position) { record(position); }

    void record(const Vector3& position) {
        std::vector<Vector3>& path = *path_;
        if (path.size() == path.capacity()) {
            if (path.size() >= max_points_) refuse(Wide{path.size()} + 1);
            const std::uint64_t wanted = std::max<std::uint64_t>(INITIAL_PATH_POINTS, 2 * path.capacity());
            path.reserve(static_cast<std::size_t>(std::min(wanted, max_points_)));
        }
        path.push_back(position);
    }

private:
    [[noreturn]] void refuse(Wide points) const {
        throw MemoryRefused(message::path_too_long(decimal(points), decimal(points * bytes_per_point_),
                                                   decimal(bytes_per_point_), decimal(cap_bytes_), MAX_BYTES_VARIABLE));
    }

    std::vector<Vector3>* path_;
    std::uint64_t stride_;
    std::uint64_t cap_bytes_;
    std::uint64_t bytes_per_point_;
    std::uint64_t max_points_;
    std::uint64_t steps_to_record_ = 0;  // replaces i mod stride == 0
};

}  // namespace

std::vector<Vector3> escape_path(const PocketParams& params, double accel, std::uint64_t reorient_steps,
                                 std::uint64_t max_steps, std::uint64_t stride, std::uint64_t seed,
                                 std::uint64_t result_bytes_per_point) {
    const std::uint64_t cap = budget_from_env(DEFAULT_MAX_BYTES, "escape path").cap_bytes;
    std::uint64_t bytes_per_point;
    if (__builtin_add_overflow(PATH_POINT_BYTES, result_bytes_per_point, &bytes_per_point)) {
        bytes_per_point = UINT64_MAX;
    }
    std::vector<Vector3> path;
    PathRecorder recorder(path, stride, cap, bytes_per_point);
    recorder.record(Vector3{0.0, 0.0, 0.0});
    EgressTrajectory<PathRecorder> trajectory(recorder);

    RandomStream stream = RandomStream::from_seed(seed);
    const EgressSetup setup(params, accel, reorient_steps, max_steps);
    run_trajectory(trajectory, setup, stream);
    return path;
}

}  // namespace vesko
