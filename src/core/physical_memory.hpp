#pragma once

#include <cstdint>

namespace vesko {

// Bytes of physical memory on this machine (the largest amount any single
// result could ever occupy); UINT64_MAX when the system does not say.
std::uint64_t physical_memory_bytes() noexcept;

}  // namespace vesko
