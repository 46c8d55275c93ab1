#pragma once
// The process-wide pool of worker threads behind every replica ensemble.
//
// A pool runs one batch at a time: `units` independent pieces of work handed
// out dynamically through an atomic counter, so that pieces of very different
// cost keep every worker busy until the last one ends. The calling thread does
// not compute; it waits, and while it waits it polls the host for an interrupt.
//
// Why nothing can deadlock. A caller never waits for the pool to become free:
// when another batch holds it (a nested call from a signal handler that the
// poll ran, another host thread that got in while a handler let the host's
// lock go, a kernel on a worker that runs an ensemble of its own), the caller
// runs its own units in order on its own thread instead. The only waits are
// then (1) a caller waiting for the workers of its own batch, which need
// nothing any caller holds (units never wait, never call the host, and run
// nested batches inline), and (2) the short lock that creates the process
// pool, held while nothing else is awaited. So no cycle of waits can form, the
// host's lock included. Which thread computes a unit never changes its value,
// and the grouping of a sum is fixed by the replica range alone (see
// ensemble_sum.hpp), so an inline run gives the same bits.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace vesko {

// The threads a new pool gets: a positive RAYON_NUM_THREADS, else one per
// logical processor. A malformed value means the default.
unsigned default_pool_size();

// A positive decimal thread count (at most one leading '+'), or nothing.
std::optional<unsigned> parse_thread_count(std::string_view text);

class WorkerPool {
public:
    // One unit of a batch; it may throw, which stops the batch.
    using UnitFunction = void (*)(void* context, std::uint64_t unit);

    explicit WorkerPool(unsigned threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    unsigned size() const noexcept { return static_cast<unsigned>(threads_.size()); }

    // Runs unit(context, u) once for every u in [0, units) and returns when all
    // have run. The first exception thrown by a unit stops the handing out of
    // units, lets running units finish and is rethrown here unchanged. When the
    // host asks to stop, the workers are stopped and Interrupted is thrown.
    // When the pool is busy with another batch, or the caller is itself a
    // worker, the units run inline on the calling thread, in order.
    void run(std::uint64_t units, UnitFunction unit, void* context);

    // The pool of this process, created on first use. A child process forked
    // after its creation gets a fresh pool on its first call.
    static WorkerPool& process_pool();

private:
    struct Batch;

    void worker_loop();
    static void run_units(Batch& batch);
    static void run_inline(std::uint64_t units, UnitFunction unit, void* context);

    std::atomic<bool> in_use_{false};  // taken by the caller whose batch the workers run
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable work_done_;
    Batch* batch_ = nullptr;
    std::uint64_t generation_ = 0;
    unsigned busy_ = 0;
    bool shutting_down_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace vesko
