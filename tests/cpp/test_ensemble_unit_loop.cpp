// A loop of units on the pool runs every unit once and fails as the plain
// loop in unit order would.

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "check.hpp"
#include "ensemble/unit_loop.hpp"
#include "ensemble/worker_pool.hpp"

using vesko::for_each_unit;
using vesko::WorkerPool;

namespace {

struct UnitFailure : std::runtime_error {
    explicit UnitFailure(std::uint64_t unit) : std::runtime_error("unit " + std::to_string(unit)) {}
};

// The message of the failure for_each_unit reports, or "" without one.
template <class Body>
std::string failure_of(WorkerPool& pool, std::uint64_t units, const Body& body) {
    try {
        for_each_unit(pool, units, body);
    } catch (const UnitFailure& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST_CASE("every unit runs exactly once") {
    for (unsigned threads : {1u, 2u, 3u}) {
        WorkerPool pool(threads);
        for (std::uint64_t units : {0u, 1u, 2u, 7u, 1000u}) {
            std::vector<std::atomic<int>> runs(units);
            for_each_unit(pool, units, [&](std::uint64_t u) { runs[u].fetch_add(1); });
            bool once = true;
            for (auto& r : runs) once &= r.load() == 1;
            CHECK(once);
        }
    }
}

TEST_CASE("the lowest failing unit wins, even when a higher one fails first") {
    for (unsigned threads : {1u, 2u, 3u}) {
        WorkerPool pool(threads);
        // Unit 2 fails late, unit 5 at once: in loop order unit 2 comes first.
        const auto body = [](std::uint64_t u) {
            if (u == 2) {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                throw UnitFailure(u);
            }
            if (u == 5 || u == 9) throw UnitFailure(u);
        };
        CHECK(failure_of(pool, 12, body) == "unit 2");
        CHECK(failure_of(pool, 4, body) == "unit 2");
        CHECK(failure_of(pool, 2, body).empty());
        // The pool is usable afterwards.
        std::atomic<int> ran{0};
        for_each_unit(pool, 10, [&](std::uint64_t) { ran.fetch_add(1); });
        CHECK_EQ(ran.load(), 10);
    }
}

TEST_CASE("units past a known failure are skipped, units before it still run") {
    WorkerPool pool(2);
    std::vector<std::atomic<int>> runs(400);
    const std::string failure = failure_of(pool, 400, [&](std::uint64_t u) {
        runs[u].fetch_add(1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (u == 3) throw UnitFailure(u);
    });
    CHECK(failure == "unit 3");
    bool below_ran = true;
    for (std::uint64_t u = 0; u <= 3; ++u) below_ran &= runs[u].load() == 1;
    CHECK(below_ran);
    // A few units may have started before unit 3 failed, but not the rest.
    int above = 0;
    for (std::uint64_t u = 4; u < 400; ++u) above += runs[u].load();
    CHECK(above < 100);
}

CHECK_MAIN()
