#include "core/physical_memory.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>

namespace vesko {
namespace {

constexpr std::uint64_t UNKNOWN = std::numeric_limits<std::uint64_t>::max();

std::uint64_t page_bytes() noexcept {
    const long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<std::uint64_t>(size) : 4096;
}

std::uint64_t times(std::uint64_t a, std::uint64_t b) noexcept {
    std::uint64_t product;
    return __builtin_mul_overflow(a, b, &product) ? UNKNOWN : product;
}

// The first unsigned number in a small text file, or nothing (UNKNOWN).
std::uint64_t read_number(const char* path) noexcept {
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr) return UNKNOWN;
    std::uint64_t value = UNKNOWN;
    if (std::fscanf(file, "%" SCNu64, &value) != 1) value = UNKNOWN;
    std::fclose(file);
    return value;
}

// MemAvailable of /proc/meminfo: free memory plus what the kernel can reclaim
// without swapping; the free pages when the kernel does not say.
std::uint64_t system_available() noexcept {
    if (std::FILE* file = std::fopen("/proc/meminfo", "r")) {
        char line[256];
        std::uint64_t kib = UNKNOWN;
        while (std::fgets(line, sizeof line, file) != nullptr) {
            if (std::sscanf(line, "MemAvailable: %" SCNu64, &kib) == 1) break;
            kib = UNKNOWN;
        }
        std::fclose(file);
        if (kib != UNKNOWN) return times(kib, 1024);
    }
    const long pages = sysconf(_SC_AVPHYS_PAGES);
    return pages > 0 ? times(static_cast<std::uint64_t>(pages), page_bytes()) : UNKNOWN;
}

// The least headroom (memory.max - memory.current) of this process's cgroup
// v2 and its ancestors; UNKNOWN where no limit is set or none can be read.
std::uint64_t cgroup_headroom() noexcept {
    char group[1024] = {};
    if (std::FILE* file = std::fopen("/proc/self/cgroup", "r")) {
        char line[sizeof group];
        while (std::fgets(line, sizeof line, file) != nullptr) {
            if (std::strncmp(line, "0::", 3) == 0) {
                std::snprintf(group, sizeof group, "%s", line + 3);
                group[std::strcspn(group, "\n")] = '\0';
                break;
            }
        }
        std::fclose(file);
    }
    if (group[0] != '/') return UNKNOWN;
    std::uint64_t headroom = UNKNOWN;
    for (;;) {
        char path[1200];
        std::snprintf(path, sizeof path, "/sys/fs/cgroup%s/memory.max", group[1] ? group : "");
        const std::uint64_t limit = read_number(path);  // "max" reads as UNKNOWN
        if (limit != UNKNOWN) {
            std::snprintf(path, sizeof path, "/sys/fs/cgroup%s/memory.current", group[1] ? group : "");
            const std::uint64_t used = read_number(path);
            if (used != UNKNOWN) headroom = std::min(headroom, limit > used ? limit - used : 0);
        }
        char* slash = std::strrchr(group, '/');
        if (slash == nullptr || slash == group) break;
        *slash = '\0';
    }
    return headroom;
}

// What is left under a resource limit, given the pages already counted against it.
std::uint64_t limit_headroom(int resource, std::uint64_t used_pages) noexcept {
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UNKNOWN;
    const std::uint64_t used = times(used_pages, page_bytes());
    const auto cap = static_cast<std::uint64_t>(limit.rlim_cur);
    return cap > used ? cap - used : 0;
}

std::uint64_t rlimit_headroom() noexcept {
    // /proc/self/statm: size resident shared text lib data dt, in pages.
    std::uint64_t size = 0;
    std::uint64_t data = 0;
    if (std::FILE* file = std::fopen("/proc/self/statm", "r")) {
        std::uint64_t skip;
        if (std::fscanf(file, "%" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64, &size, &skip,
                        &skip, &skip, &skip, &data) != 6) {
            size = data = 0;
        }
        std::fclose(file);
    }
    return std::min(limit_headroom(RLIMIT_AS, size), limit_headroom(RLIMIT_DATA, data));
}

}  // namespace

std::uint64_t physical_memory_bytes() noexcept {
    const long pages = sysconf(_SC_PHYS_PAGES);
    if (pages <= 0) return UNKNOWN;
    return times(static_cast<std::uint64_t>(pages), page_bytes());
}

std::uint64_t available_memory_bytes() noexcept {
    return std::min({physical_memory_bytes(), system_available(), cgroup_headroom(), rlimit_headroom()});
}

}  // namespace vesko
