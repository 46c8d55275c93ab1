#include "core/interruption.hpp"

#include <atomic>

#include "core/fatal_error.hpp"

namespace vesko {
namespace {

std::atomic<HostInterruptPoll> g_host_poll{nullptr};
std::atomic<bool> g_stop{false};
thread_local bool t_is_worker = false;
thread_local HostInterruptPoll t_thread_poll = nullptr;

}  // namespace

void set_host_interrupt_poll(HostInterruptPoll poll) noexcept { g_host_poll.store(poll); }

HostPollScope::HostPollScope(HostInterruptPoll poll) noexcept : saved_poll_(t_thread_poll) {
    t_thread_poll = poll;
}

HostPollScope::~HostPollScope() { t_thread_poll = saved_poll_; }

bool host_interrupt_requested() {
    HostInterruptPoll poll = t_thread_poll != nullptr ? t_thread_poll : g_host_poll.load(std::memory_order_relaxed);
    return poll != nullptr && poll();
}

void request_stop() noexcept { g_stop.store(true, std::memory_order_relaxed); }
void clear_stop() noexcept { g_stop.store(false, std::memory_order_relaxed); }
bool stop_requested() noexcept { return g_stop.load(std::memory_order_relaxed); }

void mark_worker_thread() noexcept { t_is_worker = true; }
bool is_worker_thread() noexcept { return t_is_worker; }

void interruption_point() {
    if (t_is_worker) {
        if (stop_requested()) throw Interrupted();
    } else if (host_interrupt_requested()) {
        throw Interrupted();
    }
}

}  // namespace vesko
