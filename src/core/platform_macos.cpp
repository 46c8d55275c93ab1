#if defined(__APPLE__)

#include <mach/mach.h>
#include <sys/resource.h>
#include <sys/sysctl.h>
#include <sys/types.h>

#include <algorithm>

#include "core/platform.hpp"
#include "core/platform_posix.hpp"

namespace vesko::platform {
namespace {

std::uint64_t times(std::uint64_t a, std::uint64_t b) noexcept {
    std::uint64_t product;
    return __builtin_mul_overflow(a, b, &product) ? UNKNOWN_BYTES : product;
}

// The free pages (speculative ones included) and the inactive ones, which the
// kernel reclaims before it compresses or swaps anything.
std::uint64_t system_available() noexcept {
    const mach_port_t host = mach_host_self();
    vm_size_t page = 0;
    vm_statistics64_data_t stats{};
    mach_msg_type_number_t count = HOST_VM_INFO64_COUNT;
    const bool known = host_page_size(host, &page) == KERN_SUCCESS && page > 0 &&
                       host_statistics64(host, HOST_VM_INFO64, reinterpret_cast<host_info64_t>(&stats), &count) ==
                           KERN_SUCCESS;
    mach_port_deallocate(mach_task_self(), host);
    if (!known) return UNKNOWN_BYTES;
    const std::uint64_t pages = std::uint64_t{stats.free_count} + stats.inactive_count;
    return times(pages, page);
}

// The headroom under the address-space and data-size limits, counting this
// task's virtual size and its footprint (what it has dirtied) against them.
std::uint64_t rlimit_headroom() noexcept {
    task_vm_info_data_t info{};
    mach_msg_type_number_t count = TASK_VM_INFO_COUNT;
    if (task_info(mach_task_self(), TASK_VM_INFO, reinterpret_cast<task_info_t>(&info), &count) != KERN_SUCCESS) {
        info.virtual_size = 0;
        info.phys_footprint = 0;
    }
    return std::min(rlimit_headroom_bytes(RLIMIT_AS, info.virtual_size),
                    rlimit_headroom_bytes(RLIMIT_DATA, info.phys_footprint));
}

}  // namespace

std::uint64_t installed_memory_bytes() noexcept {
    std::uint64_t bytes = 0;
    std::size_t size = sizeof bytes;
    if (sysctlbyname("hw.memsize", &bytes, &size, nullptr, 0) != 0 || size != sizeof bytes || bytes == 0) {
        return UNKNOWN_BYTES;
    }
    return bytes;
}

std::uint64_t unclaimed_memory_bytes() noexcept { return std::min(system_available(), rlimit_headroom()); }

}  // namespace vesko::platform

#endif
