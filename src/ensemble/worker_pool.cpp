/*
 * Runs one batch at a time on a fixed set of threads. The caller publishes a stack-held Batch
 * through batch_, bumps generation_ to wake the workers, and waits for busy_ to reach zero while
 * polling the host. Workers claim units from the batch's atomic counter. in_use_ sends any
 * concurrent or nested caller to run its units inline. One process-wide pool is created lazily and
 * is rebuilt in a forked child.
 */
#include "ensemble/worker_pool.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <system_error>

#include "core/fatal_error.hpp"
#include "core/interruption.hpp"
#include "core/platform.hpp"

namespace vesko {

// How often the waiting calling thread asks the host whether to stop.
inline constexpr std::chrono::milliseconds HOST_POLL_PERIOD{25};

// Lives on the stack of run(). It outlives every worker's use because run() returns only after
// busy_ drops to zero; next hands out unit numbers, and stop ends the handing out.
struct WorkerPool::Batch {
    Batch(std::uint64_t units_, UnitFunction unit_, void* context_) : units(units_), unit(unit_), context(context_) {}

    std::uint64_t units;
    UnitFunction unit;
    void* context;
    std::atomic<std::uint64_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex error_mutex;
    std::exception_ptr error;
};

// Examples: "+8" gives 8, while "", "+", "0", "-1" and "4294967296" give nothing. Checking after
// each digit keeps value at most 0xFFFFFFFF before the next multiply, so it cannot wrap.
std::optional<unsigned> parse_thread_count(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    if (value == 0) return std::nullopt;
    return static_cast<unsigned>(value);
}

unsigned default_pool_size() {
    if (const char* text = std::getenv("RAYON_NUM_THREADS")) {
        if (auto count = parse_thread_count(text)) return *count;
    }
    const unsigned processors = std::thread::hardware_concurrency();
    return processors == 0 ? 1 : processors;
}

WorkerPool::WorkerPool(unsigned threads) {
    // If even the first thread cannot be started, the error propagates; otherwise size() counts
    // only the threads that started, and run() sets busy_ from it.
    if (threads == 0) threads = 1;
    threads_.reserve(threads);
    for (unsigned k = 0; k < threads; ++k) {
        try {
            threads_.emplace_back([this] { worker_loop(); });
        } catch (const std::system_error&) {
            // The system refused more threads: work with those it gave.
            if (threads_.empty()) throw;
            break;
        }
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        // Setting this under the lock means a worker cannot test the wait predicate and then miss
        // the notify. A worker busy with a batch finishes it before it sees the flag.
        shutting_down_ = true;
    }
    work_ready_.notify_all();
    for (auto& thread : threads_) thread.join();
}

void WorkerPool::run_units(Batch& batch) {
    const WorkerStopScope worker(batch.stop);
    while (!batch.stop.load(std::memory_order_relaxed)) {
        const std::uint64_t u = batch.next.fetch_add(1, std::memory_order_relaxed);
        // Once the counter passes units, every later claim also breaks, so each unit runs at most
        // once. After a failure, stop keeps the other workers from claiming more units; units
        // already running still finish.
        if (u >= batch.units) break;
        try {
            batch.unit(batch.context, u);
        } catch (...) {
            std::lock_guard lock(batch.error_mutex);
            if (!batch.error) batch.error = std::current_exception();
            batch.stop.store(true, std::memory_order_relaxed);
        }
    }
}

void WorkerPool::run_inline(std::uint64_t units, UnitFunction unit, void* context) {
    ReplicaCheckpoint checkpoint;
    for (std::uint64_t u = 0; u < units; ++u) {
        // No check before the first unit. An exception from a unit leaves at once, so later units
        // never run.
        if (u != 0) checkpoint();
        unit(context, u);
    }
}

void WorkerPool::worker_loop() {
    std::uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        // Comparing against the last generation seen, rather than waiting for a notify, also
        // catches a batch posted before this worker began to wait.
        work_ready_.wait(lock, [&] { return shutting_down_ || generation_ != seen; });
        if (shutting_down_) return;
        seen = generation_;
        Batch* batch = batch_;
        lock.unlock();
        run_units(*batch);
        lock.lock();
        // Every woken worker passes here exactly once per batch, even one that claimed no unit.
        // That is why busy_ starts at size().
        if (--busy_ == 0) work_done_.notify_all();
    }
}

void WorkerPool::run(std::uint64_t units, UnitFunction unit, void* context) {
    if (units == 0) return;
    bool free = false;
    // A worker calling back in, or any caller who finds the pool taken, runs inline instead of
    // waiting. Release gives in_use_ back on every exit, including throws.
    if (is_worker_thread() || !in_use_.compare_exchange_strong(free, true, std::memory_order_acquire)) {
        run_inline(units, unit, context);
        return;
    }
    struct Release {
        std::atomic<bool>& in_use;
        ~Release() { in_use.store(false, std::memory_order_release); }
    } release{in_use_};

    Batch batch(units, unit, context);
    std::unique_lock lock(mutex_);
    batch_ = &batch;
    busy_ = size();
    ++generation_;
    work_ready_.notify_all();

    bool interrupted = false;
    std::exception_ptr poll_error;
    while (busy_ != 0) {
        // Wakes at least every 25 ms to poll the host. After an interrupt it keeps waiting without
        // polling, because the workers still reference batch until busy_ is zero.
        if (work_done_.wait_for(lock, HOST_POLL_PERIOD, [&] { return busy_ == 0; })) break;
        if (interrupted) continue;
        // The poll may run host code, a nested call into this pool included
        // (which then runs inline): nothing of ours is locked meanwhile.
        lock.unlock();
        try {
            interrupted = host_interrupt_requested();
        } catch (...) {
            poll_error = std::current_exception();
            interrupted = true;
        }
        if (interrupted) batch.stop.store(true, std::memory_order_relaxed);
        lock.lock();
    }
    batch_ = nullptr;
    lock.unlock();

    // Precedence: an exception from the poll, then Interrupted, then the first unit failure.
    if (interrupted) {
        if (poll_error) std::rethrow_exception(poll_error);
        throw Interrupted();
    }
    if (batch.error) std::rethrow_exception(batch.error);
}

namespace {

std::mutex g_pool_mutex;
WorkerPool* g_pool = nullptr;

// Holding the lock across fork means the child never inherits a pool that is half-built.
void before_fork() { g_pool_mutex.lock(); }
void after_fork_in_parent() { g_pool_mutex.unlock(); }
void after_fork_in_child() {
    // The child has none of the pool's threads: joining them would hang.
    // Abandon the object (its memory is the price) and build anew on demand.
    g_pool = nullptr;
    g_pool_mutex.unlock();
}

}  // namespace

WorkerPool& WorkerPool::process_pool() {
    std::lock_guard lock(g_pool_mutex);
    if (g_pool == nullptr) {
        // Installed once, on the first creation, under g_pool_mutex.
        static const bool fork_handlers_installed = [] {
            platform::on_fork(before_fork, after_fork_in_parent, after_fork_in_child);
            return true;
        }();
        (void)fork_handlers_installed;
        // Lives until the process ends: worker threads must not be joined
        // from static destructors while the host may still be running.
        g_pool = new WorkerPool(default_pool_size());
    }
    return *g_pool;
}

}  // namespace vesko
