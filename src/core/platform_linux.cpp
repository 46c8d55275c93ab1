/*
 * Answers the platform memory queries on Linux from sysconf and from text files under /proc and
 * /sys/fs/cgroup. unclaimed_memory_bytes takes the least of three figures: MemAvailable (or the
 * free page count when it is missing), the tightest cgroup v2 headroom along the process's group
 * and its ancestors, and the headroom under RLIMIT_AS and RLIMIT_DATA given the sizes in statm.
 * The linux_memory readers take a root prefix so tests can point them at a prepared tree, while
 * the public functions pass "".
 */
#if defined(__linux__)

#include "core/platform_linux.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/platform.hpp"
#include "core/platform_posix.hpp"

namespace vesko::platform {
namespace {

// Falls back to 4096 bytes when sysconf fails or reports a non-positive size, so a failed query
// does not zero the byte products below.
std::uint64_t page_bytes() noexcept {
    const long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<std::uint64_t>(size) : 4096;
}

// Saturates to UNKNOWN_BYTES on overflow instead of wrapping, so a huge count reads as unknown
// rather than as a small byte figure; e.g. 2^54 pages of 4096 bytes would be 2^66.
std::uint64_t times(std::uint64_t a, std::uint64_t b) noexcept {
    std::uint64_t product;
    return __builtin_mul_overflow(a, b, &product) ? UNKNOWN_BYTES : product;
}

// <root><path>, or nullptr when it does not fit `out` (nothing is read then).
const char* rooted(char (&out)[4096], const char* root, const char* path) noexcept {
    const int length = std::snprintf(out, sizeof out, "%s%s", root, path);
    // A negative result is an encoding error and a length of 4096 or more means truncation; either
    // way no shortened path is ever opened.
    return length >= 0 && static_cast<std::size_t>(length) < sizeof out ? out : nullptr;
}

std::FILE* open_rooted(const char* root, const char* path) noexcept {
    char full[4096];
    const char* name = rooted(full, root, path);
    return name != nullptr ? std::fopen(name, "r") : nullptr;
}

// The first unsigned number in a small text file, or nothing (UNKNOWN_BYTES).
std::uint64_t read_number(const char* path) noexcept {
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr) return UNKNOWN_BYTES;
    std::uint64_t value = UNKNOWN_BYTES;
    // A failed parse, such as the word max in memory.max, gives UNKNOWN_BYTES rather than whatever
    // fscanf left in value.
    if (std::fscanf(file, "%" SCNu64, &value) != 1) value = UNKNOWN_BYTES;
    std::fclose(file);
    return value;
}

}  // namespace

namespace linux_memory {

std::uint64_t meminfo_available_bytes(const char* root) noexcept {
    std::FILE* file = open_rooted(root, "/proc/meminfo");
    if (file == nullptr) return UNKNOWN_BYTES;
    char line[256];
    std::uint64_t kib = UNKNOWN_BYTES;
    while (std::fgets(line, sizeof line, file) != nullptr) {
        // Lines are tried in order until one parses; the reset keeps kib unknown when the loop
        // ends at end of file without a match. The figure is in KiB, so 2048000 becomes 2097152000
        // bytes.
        if (std::sscanf(line, "MemAvailable: %" SCNu64, &kib) == 1) break;
        kib = UNKNOWN_BYTES;
    }
    std::fclose(file);
    return kib != UNKNOWN_BYTES ? times(kib, 1024) : UNKNOWN_BYTES;
}

std::uint64_t cgroup_headroom_bytes(const char* root) noexcept {
    char group[1024] = {};
    if (std::FILE* file = open_rooted(root, "/proc/self/cgroup")) {
        char line[sizeof group];
        while (std::fgets(line, sizeof line, file) != nullptr) {
            // Only the cgroup v2 entry, which begins with 0::, is used; the rest of that line,
            // newline removed, is the group path below /sys/fs/cgroup.
            if (std::strncmp(line, "0::", 3) == 0) {
                std::snprintf(group, sizeof group, "%s", line + 3);
                group[std::strcspn(group, "\n")] = '\0';
                break;
            }
        }
        std::fclose(file);
    }
    // No v2 entry leaves group empty, and the headroom is then unknown.
    if (group[0] != '/') return UNKNOWN_BYTES;
    std::uint64_t headroom = UNKNOWN_BYTES;
    for (;;) {
        char path[4096];
        // The root group / maps to /sys/fs/cgroup itself, so a one-character path substitutes an
        // empty suffix.
        std::snprintf(path, sizeof path, "%s/sys/fs/cgroup%s/memory.max", root, group[1] ? group : "");
        const std::uint64_t limit = read_number(path);  // "max" reads as UNKNOWN_BYTES
        if (limit != UNKNOWN_BYTES) {
            std::snprintf(path, sizeof path, "%s/sys/fs/cgroup%s/memory.current", root, group[1] ? group : "");
            const std::uint64_t used = read_number(path);
            // Each level with a numeric limit gives limit minus usage, clamped at zero when usage
            // exceeds the limit; the least over all levels wins. E.g. /a/b with 1 GiB max and 600
            // MiB current, under an unlimited /a, gives 424 MiB.
            if (used != UNKNOWN_BYTES) headroom = std::min(headroom, limit > used ? limit - used : 0);
        }
        char* slash = std::strrchr(group, '/');
        // Walks up by cutting the last component, /a/b then /a, and stops after the topmost named
        // group; the root group is read only when it is the process's own.
        if (slash == nullptr || slash == group) break;
        *slash = '\0';
    }
    return headroom;
}

std::uint64_t rlimit_headroom_bytes(const char* root) noexcept {
    // statm: size resident shared text lib data dt, in pages.
    std::uint64_t size = 0;
    std::uint64_t data = 0;
    if (std::FILE* file = open_rooted(root, "/proc/self/statm")) {
        std::uint64_t skip;
        if (std::fscanf(file, "%" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64, &size, &skip,
                        &skip, &skip, &skip, &data) != 6) {
            // A statm line with fewer than six numbers counts nothing as used, so the headroom is
            // then the whole limit.
            size = data = 0;
        }
        std::fclose(file);
    }
    // statm counts pages: total program size is charged against RLIMIT_AS and the data field
    // against RLIMIT_DATA, and the tighter headroom wins.
    return std::min(platform::rlimit_headroom_bytes(RLIMIT_AS, times(size, page_bytes())),
                    platform::rlimit_headroom_bytes(RLIMIT_DATA, times(data, page_bytes())));
}

}  // namespace linux_memory

std::uint64_t installed_memory_bytes() noexcept {
    const long pages = sysconf(_SC_PHYS_PAGES);
    // A zero or negative page count, including the failure value, reads as unknown rather than as
    // no memory.
    if (pages <= 0) return UNKNOWN_BYTES;
    return times(static_cast<std::uint64_t>(pages), page_bytes());
}

std::uint64_t unclaimed_memory_bytes() noexcept {
    // The free pages stand in for MemAvailable on kernels that do not report it.
    std::uint64_t system = linux_memory::meminfo_available_bytes("");
    if (system == UNKNOWN_BYTES) {
        const long pages = sysconf(_SC_AVPHYS_PAGES);
        system = pages > 0 ? times(static_cast<std::uint64_t>(pages), page_bytes()) : UNKNOWN_BYTES;
    }
    // A source with nothing to report returns UNKNOWN_BYTES, the largest value, so it never wins
    // the min; all three unknown gives UNKNOWN_BYTES.
    return std::min({system, linux_memory::cgroup_headroom_bytes(""), linux_memory::rlimit_headroom_bytes("")});
}

}  // namespace vesko::platform

#endif
