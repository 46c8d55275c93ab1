#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "check.hpp"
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
    const Case cases[] = {
        {0, 4, {}},
        {0, 1, {}},
        {10, 4, {{0, 4}, {4, 4}, {8, 2}}},
        {8, 4, {{0, 4}, {4, 4}}},
        {3, 1, {{0, 1}, {1, 1}, {2, 1}}},
        {5, 4194304, {{0, 5}}},
        {1, 288230376151711743ULL, {{0, 1}}},
    };
    for (const Case& c : cases) CHECK(vesko::plan_chunks(c.total, c.length) == c.plan);
}

TEST_CASE("the chunk length is the cap over 64 bytes; below 64 the budget is refused") {
    struct Case {
        std::uint64_t cap;
        std::uint64_t length;  // 0: refused
    };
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
        const auto result = vesko::streamed_chunk_length(MemoryBudget{"host ensemble", c.cap});
        if (c.length == 0) {
            CHECK(std::get<MemoryBudgetExceeded>(result) ==
                  (MemoryBudgetExceeded{"host ensemble", 64, c.cap}));
        } else {
            CHECK_EQ(std::get<std::uint64_t>(result), c.length);
        }
    }
}

TEST_CASE("the refusal is rendered with its variant name and fields") {
    CHECK((MemoryBudgetExceeded{"host ensemble", 64, 10}.debug_string()) ==
          std::string(R"(MemoryBudgetExceeded { what: "host ensemble", requested_bytes: 64, cap_bytes: 10 })"));
    CHECK((MemoryBudgetExceeded{"a \"b\"", 64, 0}.debug_string()) ==
          std::string(R"(MemoryBudgetExceeded { what: "a \"b\"", requested_bytes: 64, cap_bytes: 0 })"));
}

TEST_CASE("a refused budget runs no replica, even with none to run") {
    for (std::uint64_t replicas : {std::uint64_t{0}, std::uint64_t{5}}) {
        for (std::uint64_t cap : {std::uint64_t{0}, std::uint64_t{63}}) {
            const auto result = vesko::streamed_ensemble_sum(
                MemoryBudget{"host ensemble", cap}, replicas, [](std::uint64_t) -> double {
                    throw std::logic_error("a replica ran");
                });
            CHECK(std::holds_alternative<MemoryBudgetExceeded>(result));
        }
    }
}

TEST_CASE("no replicas sum to +0.0") {
    const auto result = vesko::streamed_ensemble_sum(MemoryBudget{"host ensemble", 64}, 0,
                                                     [](std::uint64_t) { return 1.0; });
    CHECK_BITS(std::get<double>(result), 0.0);
}

TEST_CASE("chunk sums are added in chunk order from +0.0") {
    // Values whose sum depends on the grouping.
    const auto kernel = [](std::uint64_t i) { return i % 3 == 0 ? 1e16 : (i % 3 == 1 ? 1.0 : -1e16 + 3.0); };
    const double expected = ((0.0 + vesko::ensemble_sum(0, 4, kernel)) + vesko::ensemble_sum(4, 8, kernel)) +
                            vesko::ensemble_sum(8, 10, kernel);
    const auto chunked = vesko::streamed_ensemble_sum(MemoryBudget{"host ensemble", 4 * 64 + 63}, 10, kernel);
    CHECK_BITS(std::get<double>(chunked), expected);

    double sequential = 0.0;
    for (std::uint64_t i = 0; i < 10; ++i) sequential += kernel(i);
    const auto one_by_one = vesko::streamed_ensemble_sum(MemoryBudget{"host ensemble", 64}, 10, kernel);
    CHECK_BITS(std::get<double>(one_by_one), sequential);

    const auto whole = vesko::streamed_ensemble_sum(MemoryBudget{"host ensemble", vesko::DEFAULT_MAX_BYTES}, 10, kernel);
    CHECK_BITS(std::get<double>(whole), 0.0 + vesko::ensemble_sum(0, 10, kernel));
}

CHECK_MAIN()
