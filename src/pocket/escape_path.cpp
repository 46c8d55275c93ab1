#include "pocket/escape_path.hpp"

#include <algorithm>
#include <string>

#include "core/fatal_error.hpp"
#include "core/interruption.hpp"
#include "core/messages.hpp"
#include "ensemble/memory_budget.hpp"
#include "pocket/tauramd_push.hpp"
#include "rng/random_stream.hpp"

namespace vesko {
namespace {

using Wide = unsigned __int128;

std::string decimal(Wide value) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    return digits;
}

// The origin, every stride point and the escape point.
Wide worst_case_points(std::uint64_t max_steps, std::uint64_t stride) {
    const Wide stride_points = stride == 0 ? 0 : (Wide{max_steps} + stride - 1) / stride;
    return 1 + stride_points + 1;
}

void refuse_paths_beyond_cap(std::uint64_t max_steps, std::uint64_t stride) {
    const Wide points = worst_case_points(max_steps, stride);
    const Wide bytes = points * PATH_POINT_BYTES;
    const std::uint64_t cap = budget_from_env(DEFAULT_MAX_BYTES, "escape path").cap_bytes;
    if (bytes > cap) {
        throw MemoryRefused(message::path_too_long(decimal(points), decimal(bytes), decimal(cap), MAX_BYTES_VARIABLE));
    }
}

// Points reserved up front: enough for short paths, never the worst case of a
// long one (most ligands escape long before max_steps).
inline constexpr std::uint64_t INITIAL_PATH_POINTS = 1024;

}  // namespace

std::vector<Vector3> escape_path(const PocketParams& params, double accel,
                                 std::uint64_t reorient_steps, std::uint64_t max_steps,
                                 std::uint64_t stride, std::uint64_t seed) {
    refuse_paths_beyond_cap(max_steps, stride);

    RandomStream stream = RandomStream::from_seed(seed);
    TauramdPush push(accel, reorient_steps, stream);
    const BrownianConstants c(params);

    std::vector<Vector3> path;
    path.reserve(static_cast<std::size_t>(
        std::min<Wide>(worst_case_points(max_steps, stride), INITIAL_PATH_POINTS)));
    Vector3 position{0.0, 0.0, 0.0};
    path.push_back(position);
    if (max_steps == 0) return path;
    check_sigma(c.sigma);

    double r2 = 0.0;
    std::uint64_t steps_to_record = 0;  // replaces i mod stride == 0
    for (std::uint64_t i = 0; i < max_steps;) {
        push.before_step(stream);
        Vector3 force = pocket_force(position, r2, c);
        if (push.active()) force = add_push(force, push.force());
        position = step_under_force(position, force, c, stream);
        if (stride != 0) {
            if (steps_to_record == 0) {
                path.push_back(position);
                steps_to_record = stride;
            }
            --steps_to_record;
        }
        ++i;
        r2 = squared_distance(position);
        if (has_escaped(r2, c)) {
            path.push_back(position);
            break;
        }
        if (i % INTERRUPTION_INTERVAL == 0) interruption_point();
    }
    return path;
}

}  // namespace vesko
