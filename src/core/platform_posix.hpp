#pragma once
// What Linux and macOS share: the POSIX resource limits.

#include <cstdint>

namespace vesko::platform {

// What is left under the soft resource limit `resource` (RLIMIT_AS,
// RLIMIT_DATA) once `used_bytes` are counted against it; UNKNOWN_BYTES when
// there is no limit or it cannot be read.
std::uint64_t rlimit_headroom_bytes(int resource, std::uint64_t used_bytes) noexcept;

}  // namespace vesko::platform
