/*
 * Checks that ensemble_sum_on, and the pool-less ensemble_sum, add kernel values over a half-open
 * replica range [begin, end) in one fixed grouping, bit for bit, whatever the pool's thread count.
 * It also checks that the pool stays usable after kernel errors, host interrupts, nested calls,
 * concurrent callers and fork. reference_sum spells out the expected grouping, and awkward_value
 * makes any other grouping show in the low bits. Tests that install a poll with
 * set_host_interrupt_poll reset its global counter first and remove the poll with nullptr
 * afterwards, so that neither carries into a later case. The last case checks parse_thread_count
 * on its own.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>

#include "check.hpp"
#include "core/fatal_error.hpp"
#include "core/interruption.hpp"
#include "ensemble/ensemble_sum.hpp"
#include "ensemble/worker_pool.hpp"

using vesko::ensemble_sum_on;
using vesko::WorkerPool;

namespace {

// Values whose sum depends on the grouping in its last bits.
double awkward_value(std::uint64_t i) {
    // The magnitude swings from 1e-8 (i % 17 == 0) to 1e8 (i % 17 == 16), and sin changes the
    // sign. Reassociating the additions therefore changes the rounding. For example, i = 8 gives
    // sin(5.6) at scale 1, while i = 1 gives sin(0.7) * 1e-7.
    return std::sin(static_cast<double>(i) * 0.7) * std::pow(10.0, static_cast<double>(i % 17) - 8.0);
}

// The grouping the runner promises, written plainly.
double reference_sum(std::uint64_t first, std::uint64_t count) {
    // -0.0 is returned for an empty range because adding it to any x leaves x unchanged, including
    // a lone -0.0. The runner must return the same value for empty ranges.
    if (count == 0) return -0.0;
    if (count == 1) return awkward_value(first);
    // The left half takes floor(count / 2), so count = 5 splits into 2 values at first and 3 at
    // first + 2. Each half is split again the same way down to single values. The split depends
    // only on count, not on the absolute index.
    const std::uint64_t left = count / 2;
    const double left_sum = reference_sum(first, left);
    return left_sum + reference_sum(first + left, count - left);
}

// Nothing in this file ever sets g_never, so spin_until_stopped can only leave its loop through an
// exception from interruption_point.
std::atomic<bool> g_never{false};

// A kernel that spins until the pool's stop flag is raised.
double spin_until_stopped(std::uint64_t) {
    while (!g_never.load()) {
        vesko::interruption_point();
        std::this_thread::yield();
    }
    return 0.0;
}

std::atomic<int> g_polls{0};
// fetch_add returns 0, 1 and 2 on the first three polls, so the poll answers false three times and
// true from the fourth poll on. This is why the interrupt test expects at least 4 polls.
bool host_interrupt_after_a_few_polls() { return g_polls.fetch_add(1) >= 3; }

}  // namespace

// The lengths include 4095, 4096 and 4097 on both sides of a power of two. Start 11 checks that
// the grouping follows the count within the range, not the absolute indices.
TEST_CASE("grouping is the midpoint tree whatever the pool size") {
    const auto kernel = [](std::uint64_t i) { return awkward_value(i); };
    const std::uint64_t lengths[] = {2, 3, 5, 7, 64, 1000, 4095, 4096, 4097, 12345, 100003};
    for (unsigned threads : {1u, 2u, 3u}) {
        WorkerPool pool(threads);
        for (std::uint64_t n : lengths) {
            for (std::uint64_t start : {std::uint64_t{0}, std::uint64_t{11}}) {
                // CHECK_BITS compares bit patterns. A last-bit difference fails the check, and so
                // does +0.0 against -0.0.
                CHECK_BITS(ensemble_sum_on(pool, start, start + n, kernel), reference_sum(start, n));
            }
        }
    }
}

// A kernel that also fills small batches; the runner must give the same bits
// and hand it only batches it accepts, covering every index once.
struct BatchedKernel {
    // values() asks for no more than this many indices per call. A zero-length or oversized batch
    // adds a 1e9 penalty to covered, which makes the coverage check fail.
    static constexpr std::size_t MAX_BATCH = 16;
    // The counter is atomic because batches may be filled on several workers at once. operator()
    // never touches it, so covered reaches n only if the batch counts add up to exactly n.
    std::atomic<std::uint64_t>* covered;

    double operator()(std::uint64_t i) const { return awkward_value(i); }
    void values(std::uint64_t first, std::size_t count, double* out) const {
        if (count == 0 || count > MAX_BATCH) covered->fetch_add(1000000000);
        covered->fetch_add(count);
        for (std::size_t j = 0; j < count; ++j) out[j] = awkward_value(first + j);
    }
};

TEST_CASE("a batch kernel is summed in the same grouping") {
    for (unsigned threads : {1u, 2u, 3u}) {
        WorkerPool pool(threads);
        // The sizes 16 and 17 sit exactly at MAX_BATCH and one past it.
        for (std::uint64_t n : {2, 16, 17, 100, 5000, 100003}) {
            std::atomic<std::uint64_t> covered{0};
            CHECK_BITS(ensemble_sum_on(pool, 7, 7 + n, BatchedKernel{&covered}), reference_sum(7, n));
            CHECK_EQ(covered.load(), n);
        }
    }
}

TEST_CASE("empty range is -0.0, a single replica is its value") {
    WorkerPool pool(2);
    const auto kernel = [](std::uint64_t i) { return awkward_value(i); };
    CHECK_BITS(ensemble_sum_on(pool, 5, 5, kernel), -0.0);
    // A begin past the end is treated like an empty range, not rejected.
    CHECK_BITS(ensemble_sum_on(pool, 9, 5, kernel), -0.0);
    CHECK_BITS(ensemble_sum_on(pool, 7, 8, kernel), awkward_value(7));
    CHECK_BITS(vesko::ensemble_sum(0, 0, kernel), -0.0);
    CHECK_BITS(vesko::ensemble_sum(3, 4, kernel), awkward_value(3));
}

TEST_CASE("every index is evaluated exactly once") {
    WorkerPool pool(2);
    constexpr std::uint64_t n = 50000;
    // make_unique<T[]> value-initialises the array, so every counter starts at zero.
    auto counts = std::make_unique<std::atomic<int>[]>(n);
    const auto kernel = [&](std::uint64_t i) {
        counts[i].fetch_add(1);
        return 1.0;
    };
    // A sum of 50000 ones is exact in double, so plain equality is enough here.
    CHECK_EQ(ensemble_sum_on(pool, 0, n, kernel), static_cast<double>(n));
    int wrong = 0;
    // A counter of 0 (index skipped) and a counter above 1 (index repeated) both count as wrong.
    for (std::uint64_t i = 0; i < n; ++i) wrong += counts[i].load() != 1;
    CHECK_EQ(wrong, 0);
}

TEST_CASE("a kernel's error reaches the caller unchanged and the pool stays usable") {
    for (unsigned threads : {1u, 2u}) {
        WorkerPool pool(threads);
        const auto failing = [](std::uint64_t i) -> double {
            if (i == 777) vesko::fail("sigma is finite and non-negative: BadVariance");
            return 1.0;
        };
        CHECK_THROWS_MSG(ensemble_sum_on(pool, 0, 5000, failing), vesko::FatalError,
                         "sigma is finite and non-negative: BadVariance");
        const auto other = [](std::uint64_t i) -> double {
            // This throws a plain std::runtime_error rather than a FatalError, to show that a
            // foreign exception type also arrives unchanged.
            if (i == 1) throw std::runtime_error("boom");
            return 0.0;
        };
        CHECK_THROWS_MSG(ensemble_sum_on(pool, 0, 3, other), std::runtime_error, "boom");
        const auto kernel = [](std::uint64_t i) { return awkward_value(i); };
        // The same pool must still give exact bits after the two failed calls.
        CHECK_BITS(ensemble_sum_on(pool, 0, 999, kernel), reference_sum(0, 999));
    }
}

TEST_CASE("a host interrupt stops the workers and leaves the pool usable") {
    WorkerPool pool(2);
    // The poll counter is shared with the 2^40 test, so it is reset before the hook is installed.
    g_polls = 0;
    vesko::set_host_interrupt_poll(host_interrupt_after_a_few_polls);
    CHECK_THROWS_MSG(ensemble_sum_on(pool, 0, 64, spin_until_stopped), vesko::Interrupted, "interrupted");
    CHECK(g_polls.load() >= 4);
    vesko::set_host_interrupt_poll(nullptr);
    // The stop request raised for the interrupted call must not linger into the next call on the
    // pool.
    CHECK(!vesko::stop_requested());
    const auto kernel = [](std::uint64_t i) { return awkward_value(i); };
    CHECK_BITS(ensemble_sum_on(pool, 0, 100, kernel), reference_sum(0, 100));
}

namespace {

double instant_kernel(std::uint64_t) { return 1.0; }

WorkerPool* g_nested_pool = nullptr;
std::atomic<int> g_nested_calls{0};
double g_nested_value = 0.0;

// A host poll that calls into the busy pool, as a signal handler may.
bool poll_that_calls_in() {
    // Only the first poll runs the nested sum; later polls just count. This keeps the nesting to a
    // single level.
    if (g_nested_calls.fetch_add(1) == 0) {
        g_nested_value = ensemble_sum_on(*g_nested_pool, 3, 5003, [](std::uint64_t i) { return awkward_value(i); });
    }
    return false;
}

double slow_kernel(std::uint64_t) {
    // Each of the 64 replicas takes at least 3 ms, so the waiting caller polls several times
    // before the sum ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    return 1.0;
}

}  // namespace

TEST_CASE("many instant replicas stop when the host asks") {
    // 2^40 replicas that take no steps: no kernel ever reaches an interruption
    // point of its own, so only the checks between replicas can stop them.
    for (unsigned threads : {1u, 2u}) {
        WorkerPool pool(threads);
        g_polls = 0;
        vesko::set_host_interrupt_poll(host_interrupt_after_a_few_polls);
        // 2^40 is about 1.1e12 replicas, far too many to finish. The call can only end through a
        // check made between replicas.
        CHECK_THROWS_MSG(ensemble_sum_on(pool, 0, std::uint64_t{1} << 40, instant_kernel), vesko::Interrupted,
                         "interrupted");
        vesko::set_host_interrupt_poll(nullptr);
        CHECK_BITS(ensemble_sum_on(pool, 0, 100, [](std::uint64_t i) { return awkward_value(i); }),
                   reference_sum(0, 100));
    }
}

TEST_CASE("a call from the host poll while the pool waits runs inline with the same bits") {
    WorkerPool pool(2);
    g_nested_pool = &pool;
    g_nested_calls = 0;
    vesko::set_host_interrupt_poll(poll_that_calls_in);
    // Long enough for the waiting caller to poll a few times.
    CHECK_BITS(ensemble_sum_on(pool, 0, 64, slow_kernel), 64.0);
    vesko::set_host_interrupt_poll(nullptr);
    CHECK(g_nested_calls.load() >= 1);
    // The nested run over 5000 replicas from index 3 must match the same midpoint grouping as a
    // pool run.
    CHECK_BITS(g_nested_value, reference_sum(3, 5000));
}

TEST_CASE("a second thread never waits for another caller's batch") {
    WorkerPool pool(2);
    std::atomic<bool> second_done{false};
    std::atomic<bool> timed_out{false};
    // The first batch cannot end before the second call has returned: were the
    // second caller to wait for the pool, neither would ever end.
    const auto waits_for_the_second = [&](std::uint64_t) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!second_done.load()) {
            if (std::chrono::steady_clock::now() > give_up) {
                timed_out = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return 1.0;
    };
    double first = 0.0;
    // The first caller's 8 replicas stay busy until second_done is set, which holds the pool.
    std::thread first_caller([&] { first = ensemble_sum_on(pool, 0, 8, waits_for_the_second); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the first batch holds the pool
    // This call runs while the pool is held, yet it must return the exact reference bits for 4097
    // replicas.
    const double second = ensemble_sum_on(pool, 0, 4097, [](std::uint64_t i) { return awkward_value(i); });
    second_done = true;
    first_caller.join();
    // timed_out is set only if the first batch waited 20 seconds without the second call
    // returning.
    CHECK(!timed_out.load());
    CHECK_BITS(first, 8.0);
    CHECK_BITS(second, reference_sum(0, 4097));
}

namespace {

std::atomic<int> g_own_polls{0};
bool own_poll_interrupts() { return g_own_polls.fetch_add(1) >= 3; }

}  // namespace

TEST_CASE("an inline run asks its own thread's host and stops") {
    WorkerPool pool(2);
    std::atomic<bool> release{false};
    const auto held = [&](std::uint64_t) {
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 1.0;
    };
    std::thread holder([&] { (void)ensemble_sum_on(pool, 0, 2, held); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        // The scope object installs own_poll_interrupts only for this block. The holder thread's
        // sum is therefore not asked to stop.
        const vesko::HostPollScope scope(own_poll_interrupts);
        g_own_polls = 0;
        CHECK_THROWS_MSG(ensemble_sum_on(pool, 0, std::uint64_t{1} << 40, instant_kernel), vesko::Interrupted,
                         "interrupted");
    }
    // The holder's two replicas are released only after the inline run has thrown.
    release = true;
    holder.join();
    CHECK_BITS(ensemble_sum_on(pool, 0, 999, [](std::uint64_t i) { return awkward_value(i); }), reference_sum(0, 999));
}

TEST_CASE("a forked child gets a working pool") {
    const auto kernel = [](std::uint64_t i) { return awkward_value(i); };
    const double expected = reference_sum(0, 5000);
    // The pool-less call is made before fork, so the process-wide pool already has its workers.
    // Only the forking thread is copied into the child.
    CHECK_BITS(vesko::ensemble_sum(0, 5000, kernel), expected);  // the pool now exists
    const pid_t child = fork();
    if (child == 0) {
        alarm(20);  // a deadlock ends the child instead of the test run
        const bool same = check::bits(vesko::ensemble_sum(0, 5000, kernel)) == check::bits(expected);
        // _exit ends the child without running atexit handlers or static destructors inherited
        // from the parent.
        _exit(same ? 0 : 1);
    }
    int status = 0;
    CHECK(waitpid(child, &status, 0) == child);
    // The child passes only if it exited normally with status 0, meaning its sum matched the
    // expected bits.
    CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A leading '+' is accepted. Zero, empty, negative, non-numeric and out-of-range text such as
// "99999999999" all give no value.
TEST_CASE("thread counts from RAYON_NUM_THREADS") {
    CHECK(vesko::parse_thread_count("3") == std::optional<unsigned>(3));
    CHECK(vesko::parse_thread_count("+2") == std::optional<unsigned>(2));
    CHECK(!vesko::parse_thread_count("0"));
    CHECK(!vesko::parse_thread_count(""));
    CHECK(!vesko::parse_thread_count("-1"));
    CHECK(!vesko::parse_thread_count("two"));
    CHECK(!vesko::parse_thread_count("99999999999"));
}

CHECK_MAIN()
