/*
 * Reports installed memory, and as available memory the smaller of installed and unclaimed memory,
 * both taken from the platform layer.
 */
#include "core/physical_memory.hpp"

#include <algorithm>

#include "core/platform.hpp"

namespace vesko {

std::uint64_t physical_memory_bytes() noexcept { return platform::installed_memory_bytes(); }

std::uint64_t available_memory_bytes() noexcept {
    return std::min(physical_memory_bytes(), platform::unclaimed_memory_bytes());
}

}  // namespace vesko
