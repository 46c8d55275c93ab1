#pragma once
// How a long computation learns that it must stop (Ctrl-C).
//
// A thread that computes is either a host thread (one that holds whatever the
// host needs to be asked, e.g. the interpreter lock) or a pool worker busy
// with a batch. A host thread asks the host through a poll; a worker reads the
// stop flag of its batch, which the batch's waiting caller raises when the
// host says stop. Either way the computation throws Interrupted, every stack
// unwinds, and no result or state changes.
//
// Two idioms, both cheap enough for hot loops:
// - interruption_point() every INTERRUPTION_INTERVAL cheap steps of one
//   trajectory (or every few milliseconds of any other work);
// - a ReplicaCheckpoint between two replicas (or batches of replicas), so that
//   an ensemble of many short replicas stops as promptly as one long replica.

#include <atomic>
#include <cstdint>

#include "core/fatal_error.hpp"

namespace vesko {

// Returns true when the host wants the current call to stop. It runs on a
// host thread only, and may run host code (signal handlers, even a nested call
// into this library).
using HostInterruptPoll = bool (*)();

// The poll of every host thread that has no poll of its own (the module
// installs it once); nullptr: no host to ask.
void set_host_interrupt_poll(HostInterruptPoll poll) noexcept;

// The poll of the current thread for the lifetime of the scope, in place of
// the process-wide one. A binding that lets the host's lock go while it
// computes installs a poll that takes the lock first, or nullptr.
class HostPollScope {
public:
    explicit HostPollScope(HostInterruptPoll poll) noexcept;
    ~HostPollScope();
    HostPollScope(const HostPollScope&) = delete;
    HostPollScope& operator=(const HostPollScope&) = delete;

private:
    HostInterruptPoll saved_poll_;
    bool saved_overridden_;
};

// True when the host asks to stop; false when there is no poll. Host threads only.
bool host_interrupt_requested();

// Marks the current thread as a worker of a batch whose stop flag is `stop`,
// for the lifetime of the scope: its interruption points read that flag and
// never call the host.
class WorkerStopScope {
public:
    explicit WorkerStopScope(const std::atomic<bool>& stop) noexcept;
    ~WorkerStopScope();
    WorkerStopScope(const WorkerStopScope&) = delete;
    WorkerStopScope& operator=(const WorkerStopScope&) = delete;

private:
    const std::atomic<bool>* saved_;
};

// The stop flag of the batch the current thread works for; nullptr on a host thread.
const std::atomic<bool>* current_stop_flag() noexcept;

inline bool is_worker_thread() noexcept { return current_stop_flag() != nullptr; }

// True when the batch of the current worker was asked to stop (false on a host thread).
inline bool stop_requested() noexcept {
    const std::atomic<bool>* stop = current_stop_flag();
    return stop != nullptr && stop->load(std::memory_order_relaxed);
}

// Throws Interrupted when the work must stop.
void interruption_point();

// How many cheap steps (a Brownian step, a few tens of nanoseconds) pass
// between two interruption points.
inline constexpr std::uint64_t INTERRUPTION_INTERVAL = 4096;

// Asked between two replicas (or two batches, or two chunks): on a worker one
// relaxed load of the batch's stop flag; on a host thread a poll of the host
// every few calls, since a replica may be a single step.
class ReplicaCheckpoint {
public:
    ReplicaCheckpoint() noexcept : stop_(current_stop_flag()) {}

    void operator()() {
        if (stop_ != nullptr) {
            if (stop_->load(std::memory_order_relaxed)) throw Interrupted();
        } else if (--until_host_poll_ == 0) {
            until_host_poll_ = CALLS_BETWEEN_HOST_POLLS;
            if (host_interrupt_requested()) throw Interrupted();
        }
    }

private:
    // A replica runs at most a few thousand steps between its own
    // interruption points, so this many replicas take milliseconds at most.
    static constexpr unsigned CALLS_BETWEEN_HOST_POLLS = 16;

    const std::atomic<bool>* stop_;
    unsigned until_host_poll_ = CALLS_BETWEEN_HOST_POLLS;
};

}  // namespace vesko
