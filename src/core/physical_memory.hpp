#pragma once
// How much memory this process could still get, for refusing a result that
// cannot fit before filling the machine with it.

#include <cstdint>

namespace vesko {

// Bytes of physical memory on this machine (the largest amount any single
// result could ever occupy); UINT64_MAX when the system does not say.
std::uint64_t physical_memory_bytes() noexcept;

// Bytes this process can still allocate and touch, as far as the system says
// (core/platform.hpp): on Linux the memory available without swapping
// (MemAvailable), bounded by what its control groups still allow and by the
// headroom under its address-space and data-size limits. At most
// physical_memory_bytes().
std::uint64_t available_memory_bytes() noexcept;

}  // namespace vesko
