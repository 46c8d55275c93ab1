/*
 * Tests the streamed ensemble. plan_chunks splits a replica range into consecutive chunks of a
 * fixed length, the length comes from a byte cap at 64 bytes per replica, and
 * streamed_ensemble_sum adds each chunk's ensemble_sum in chunk order from +0.0. A cap below one
 * replica raises MemoryBudgetExceeded before any replica runs. A host interrupt poll is heard
 * between chunks.
 */
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "check.hpp"
#include "core/interruption.hpp"
#include "ensemble/ensemble_sum.hpp"
#include "ensemble/streamed_ensemble.hpp"

using vesko::Chunk;
using vesko::MemoryBudget;
using vesko::MemoryBudgetExceeded;

TEST_CASE("plan_chunks covers the range in order, the last chunk shortened") {
    struct Case {
        std::uint64_t total;
        std::uint64_t length;
        std::vector<Chunk> plan;
    };
    // An empty range gives no chunks whatever the length, and a total smaller than the length
    // gives one short chunk.
    const Case cases[] = {
        {0, 4, {}},
        {0, 1, {}},
        {10, 4, {{0, 4}, {4, 4}, {8, 2}}},
        {8, 4, {{0, 4}, {4, 4}}},
        {3, 1, {{0, 1}, {1, 1}, {2, 1}}},
        {5, 4194304, {{0, 5}}},
        {1, 288230376151711743ULL, {{0, 1}}},
    };
    for (const Case& c : cases) {
        const vesko::ChunkPlan plan = vesko::plan_chunks(c.total, c.length);
        CHECK(std::vector<Chunk>(plan.begin(), plan.end()) == c.plan);
        CHECK_EQ(plan.size(), c.plan.size());
    }
}

TEST_CASE("a plan of any length takes no storage and walks from either end") {
    // 10^15 / 4194304 is about 238418579.7, so 238418579 full chunks plus one short chunk make
    // 238418580.
    const vesko::ChunkPlan huge = vesko::plan_chunks(1000000000000000ULL, 4194304);
    // The plan holds at most two 64-bit words and no chunk list, so its chunks are computed as it
    // is walked.
    static_assert(sizeof(vesko::ChunkPlan) <= 2 * sizeof(std::uint64_t));
    CHECK_EQ(huge.size(), std::uint64_t{238418580});
    auto it = huge.begin();
    CHECK((*it == Chunk{0, 4194304}));
    ++it;
    CHECK((*it == Chunk{4194304, 4194304}));
    std::uint64_t chunks = 0;
    std::uint64_t covered = 0;
    // UINT64_MAX = 64 (2^58 - 1) + 63, so this walk has 64 full chunks and a last chunk of 63, and
    // covered reaches UINT64_MAX exactly without wrapping.
    for (const Chunk chunk : vesko::plan_chunks(18446744073709551615ULL, 288230376151711743ULL)) {
        CHECK_EQ(chunk.start, covered);
        covered += chunk.length;
        ++chunks;
    }
    CHECK_EQ(covered, 18446744073709551615ULL);
    CHECK_EQ(chunks, std::uint64_t{65});
}

TEST_CASE("the chunk length is the cap over 64 bytes; below 64 the budget is refused") {
    struct Case {
        std::uint64_t cap;
        std::uint64_t length;  // 0: refused
    };
    // The length is cap / 64 rounded down: 127 / 64 = 1, 1024 / 64 = 16, 256 MiB / 64 = 4194304,
    // and UINT64_MAX / 64 = 2^58 - 1.
    const Case cases[] = {
        {0, 0},
        {10, 0},
        {63, 0},
        {64, 1},
        {127, 1},
        {1024, 16},
        {vesko::DEFAULT_MAX_BYTES, 4194304},
        {18446744073709551615ULL, 288230376151711743ULL},
    };
    for (const Case& c : cases) {
        const MemoryBudget budget{"host ensemble", c.cap};
        if (c.length == 0) {
            bool refused = false;
            try {
                (void)vesko::streamed_chunk_length(budget);
            } catch (const MemoryBudgetExceeded& e) {
                // The refusal carries the budget's label, the 64 bytes one replica needs, and the
                // cap that was too small.
                refused = e.label() == "host ensemble" && e.requested_bytes() == 64 && e.cap_bytes() == c.cap;
            }
            CHECK(refused);
        } else {
            CHECK_EQ(vesko::streamed_chunk_length(budget), c.length);
            // A StreamedEnsemble built from the same budget reports the same length.
            CHECK_EQ(vesko::StreamedEnsemble(budget).chunk_length(), c.length);
        }
    }
}

TEST_CASE("the refusal is rendered with its variant name and fields") {
    CHECK((MemoryBudgetExceeded{"host ensemble", 64, 10}.debug_string()) ==
          std::string(R"(MemoryBudgetExceeded { what: "host ensemble", requested_bytes: 64, cap_bytes: 10 })"));
    // Quotes inside the label are escaped in the rendering.
    CHECK((MemoryBudgetExceeded{"a \"b\"", 64, 0}.debug_string()) ==
          std::string(R"(MemoryBudgetExceeded { what: "a \"b\"", requested_bytes: 64, cap_bytes: 0 })"));
    // A fatal error of the call, with the streamed ensemble's expectation text.
    CHECK_THROWS_MSG(vesko::StreamedEnsemble(MemoryBudget{"host ensemble", 10}), vesko::FatalError,
                     "a streamed ensemble fits the default 256 MiB budget: MemoryBudgetExceeded { what: "
                     "\"host ensemble\", requested_bytes: 64, cap_bytes: 10 }");
}

TEST_CASE("a refused budget runs no replica, even with none to run") {
    for (std::uint64_t replicas : {std::uint64_t{0}, std::uint64_t{5}}) {
        for (std::uint64_t cap : {std::uint64_t{0}, std::uint64_t{63}}) {
            bool refused = false;
            // The kernel throws logic_error if it is ever called, and the catch below would not
            // absorb that, so reaching refused means no replica ran.
            try {
                (void)vesko::streamed_ensemble_sum(
                    MemoryBudget{"host ensemble", cap}, replicas,
                    [](std::uint64_t) -> double { throw std::logic_error("a replica ran"); });
            } catch (const MemoryBudgetExceeded&) {
                refused = true;
            }
            CHECK(refused);
        }
    }
}

TEST_CASE("no replicas sum to +0.0") {
    const double result = vesko::streamed_ensemble_sum(MemoryBudget{"host ensemble", 64}, 0,
                                                       [](std::uint64_t) { return 1.0; });
    // The bits must be +0.0, not -0.0.
    CHECK_BITS(result, 0.0);
}

TEST_CASE("chunk sums are added in chunk order from +0.0") {
    // Values whose sum depends on the grouping.
    const auto kernel = [](std::uint64_t i) { return i % 3 == 0 ? 1e16 : (i % 3 == 1 ? 1.0 : -1e16 + 3.0); };
    const double expected = ((0.0 + vesko::ensemble_sum(0, 4, kernel)) + vesko::ensemble_sum(4, 8, kernel)) +
                            vesko::ensemble_sum(8, 10, kernel);
    // A cap of 4 * 64 + 63 = 319 bytes gives 319 / 64 = 4 replicas per chunk, so the chunks are
    // [0, 4), [4, 8) and [8, 10), matching expected.
    const auto chunked = vesko::streamed_ensemble_sum(MemoryBudget{"host ensemble", 4 * 64 + 63}, 10, kernel);
    CHECK_BITS(chunked, expected);

    double sequential = 0.0;
    for (std::uint64_t i = 0; i < 10; ++i) sequential += kernel(i);
    // At 64 bytes each chunk holds one replica, so the result equals a plain loop from 0.0.
    const auto one_by_one = vesko::streamed_ensemble_sum(MemoryBudget{"host ensemble", 64}, 10, kernel);
    CHECK_BITS(one_by_one, sequential);

    // The default budget holds all ten replicas in one chunk.
    const auto whole = vesko::streamed_ensemble_sum(MemoryBudget{"host ensemble", vesko::DEFAULT_MAX_BYTES}, 10,
                                                    kernel);
    CHECK_BITS(whole, 0.0 + vesko::ensemble_sum(0, 10, kernel));
}

namespace {

std::atomic<int> g_polls{0};
// fetch_add returns the previous count, so the first three polls return false and the fourth
// returns true.
bool interrupt_after_a_few_polls() { return g_polls.fetch_add(1) >= 3; }

}  // namespace

TEST_CASE("a stream of one-replica chunks stops between chunks") {
    // Each chunk is one instant replica on the calling thread: only the check
    // between chunks can hear the host.
    std::atomic<std::uint64_t> ran{0};
    const auto instant = [&ran](std::uint64_t) {
        ran.fetch_add(1);
        return 1.0;
    };
    g_polls = 0;
    vesko::set_host_interrupt_poll(interrupt_after_a_few_polls);
    // 10^15 one-replica chunks would never finish, and stopping after a few polls leaves fewer
    // than 1000 replicas run.
    CHECK_THROWS_MSG(vesko::streamed_ensemble_sum(MemoryBudget{"host ensemble", 64}, 1000000000000000ULL, instant),
                     vesko::Interrupted, "interrupted");
    vesko::set_host_interrupt_poll(nullptr);
    CHECK(ran.load() < 1000);
}

CHECK_MAIN()
