#pragma once
// One recorded escape trajectory, for drawing egress paths.

#include <cstdint>
#include <vector>

#include "core/vector3.hpp"
#include "pocket/pocket_model.hpp"

namespace vesko {

// Bytes a recorded point costs against the VESKO_MAX_BYTES cap.
inline constexpr std::uint64_t PATH_POINT_BYTES = 24;

// The path from the centre: the origin, the position after steps 1,
// 1 + stride, 1 + 2 stride, ... (none when stride is 0) and, when the ligand
// left the pocket within max_steps steps, the escape position. It follows
// replica 0 of the ensembles with the same seed. A path whose worst-case
// length would exceed the host-memory cap is refused (MemoryRefused) before
// any step is taken.
std::vector<Vector3> escape_path(const PocketParams& params, double accel,
                                 std::uint64_t reorient_steps, std::uint64_t max_steps,
                                 std::uint64_t stride, std::uint64_t seed);

}  // namespace vesko
