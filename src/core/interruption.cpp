#include "core/interruption.hpp"

namespace vesko {
namespace {

std::atomic<HostInterruptPoll> g_host_poll{nullptr};
thread_local HostInterruptPoll t_host_poll = nullptr;
thread_local bool t_host_poll_overridden = false;
thread_local const std::atomic<bool>* t_stop = nullptr;
// Set while this thread runs a poll: the host code it runs (a signal handler
// that calls us again) is never polled for in turn, or handlers slower than
// their signals would nest without end.
thread_local bool t_polling = false;

}  // namespace

void set_host_interrupt_poll(HostInterruptPoll poll) noexcept { g_host_poll.store(poll); }

HostPollScope::HostPollScope(HostInterruptPoll poll) noexcept
    : saved_poll_(t_host_poll), saved_overridden_(t_host_poll_overridden) {
    t_host_poll = poll;
    t_host_poll_overridden = true;
}

HostPollScope::~HostPollScope() {
    t_host_poll = saved_poll_;
    t_host_poll_overridden = saved_overridden_;
}

bool host_interrupt_requested() {
    const HostInterruptPoll poll = t_host_poll_overridden ? t_host_poll : g_host_poll.load(std::memory_order_relaxed);
    if (poll == nullptr || t_polling) return false;
    struct Polling {
        Polling() { t_polling = true; }
        ~Polling() { t_polling = false; }
    } polling;
    return poll();
}

WorkerStopScope::WorkerStopScope(const std::atomic<bool>& stop) noexcept : saved_(t_stop) { t_stop = &stop; }

WorkerStopScope::~WorkerStopScope() { t_stop = saved_; }

const std::atomic<bool>* current_stop_flag() noexcept { return t_stop; }

void interruption_point() {
    if (const std::atomic<bool>* stop = t_stop) {
        if (stop->load(std::memory_order_relaxed)) throw Interrupted();
    } else if (host_interrupt_requested()) {
        throw Interrupted();
    }
}

}  // namespace vesko
