/*
 * Implements what Linux and macOS share: soft-limit headroom from getrlimit, and fork handlers
 * registered through pthread_atfork.
 */
#if !defined(_WIN32)

#include "core/platform_posix.hpp"

#include <pthread.h>
#include <sys/resource.h>

#include "core/platform.hpp"

namespace vesko::platform {

std::uint64_t rlimit_headroom_bytes(int resource, std::uint64_t used_bytes) noexcept {
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UNKNOWN_BYTES;
    const auto cap = static_cast<std::uint64_t>(limit.rlim_cur);
    // Usage at or above the soft limit gives zero, not a wrapped value.
    return cap > used_bytes ? cap - used_bytes : 0;
}

void on_fork(ForkHandler prepare, ForkHandler parent, ForkHandler child) noexcept {
    pthread_atfork(prepare, parent, child);
}

}  // namespace vesko::platform

#endif
