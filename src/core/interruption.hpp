#pragma once

#include <cstdint>

namespace vesko {

// Long computations call interruption_point() every few thousand steps so that
// a Ctrl-C from the host stops them within a fraction of a second.
//
// On the host's calling thread it asks the host (through the poll that the
// module layer installs); on a worker thread it reads the pool's stop flag.
// Either way it throws Interrupted when the work must stop. No result changes.

// Returns true when the host wants the current call to stop. Runs on the
// calling thread only, which holds whatever the host needs.
using HostInterruptPoll = bool (*)();

void set_host_interrupt_poll(HostInterruptPoll poll) noexcept;

// The poll of the current thread for the lifetime of the scope, in place of
// the process-wide one. A binding that lets the host's lock go while it
// computes installs a poll that takes the lock back briefly to ask. Nests.
class HostPollScope {
public:
    explicit HostPollScope(HostInterruptPoll poll) noexcept;
    ~HostPollScope();
    HostPollScope(const HostPollScope&) = delete;
    HostPollScope& operator=(const HostPollScope&) = delete;

private:
    HostInterruptPoll saved_poll_;
};

// True when the host asks to stop (the thread's poll, else the process-wide
// one); false when no poll is installed.
bool host_interrupt_requested();

// Stop flag shared by the workers of one ensemble.
void request_stop() noexcept;
void clear_stop() noexcept;
bool stop_requested() noexcept;

// Marks the current thread as a pool worker (which must never call the host).
void mark_worker_thread() noexcept;
bool is_worker_thread() noexcept;

// Throws Interrupted when the work must stop.
void interruption_point();

// How many cheap steps (a Brownian step, a few tens of nanoseconds) pass
// between two interruption points.
inline constexpr std::uint64_t INTERRUPTION_INTERVAL = 4096;

}  // namespace vesko
