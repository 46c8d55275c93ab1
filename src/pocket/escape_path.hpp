#pragma once
// One recorded escape trajectory, for drawing egress paths.

#include <cstdint>
#include <vector>

#include "core/vector3.hpp"
#include "pocket/pocket_model.hpp"

namespace vesko {

// Bytes a recorded point costs in the path itself.
inline constexpr std::uint64_t PATH_POINT_BYTES = 24;

// The path from the centre: the origin, the position after steps 1,
// 1 + stride, 1 + 2 stride, ... (none when stride is 0) and, when the ligand
// left the pocket within max_steps steps, the escape position. It is the
// trajectory of replica 0 of tauramd_egress_time with the same arguments and
// seed (without a push, that of mean_residence_time), recorded.
//
// Every point is charged PATH_POINT_BYTES plus `result_bytes_per_point`, what
// the caller's result adds for it (a host list entry and tuple, say), against
// the host-memory cap of VESKO_MAX_BYTES. The charge is made as the path
// grows, so a path that ends early is never refused for its worst case; the
// first point beyond the cap is refused with MemoryRefused, saying how many
// points and bytes the path needed and how to raise the cap.
std::vector<Vector3> escape_path(const PocketParams& params, double accel, std::uint64_t reorient_steps,
                                 std::uint64_t max_steps, std::uint64_t stride, std::uint64_t seed,
                                 std::uint64_t result_bytes_per_point = 0);

}  // namespace vesko
