/*
 * Tests the pocket kinetics entry points: mean residence time, tauRAMD egress time, recorded
 * escape paths and the binding free energy. Most checks compare an ensemble result bit for bit
 * against the same replicas run one at a time, each from a stream seeded by stream_seed(seed, k),
 * and summed in the pairwise order that tree_sum reproduces. Other cases cover host interrupts,
 * the memory cap read from VESKO_MAX_BYTES, invalid sigma, and empty or degenerate inputs. The
 * interrupt poll and the environment variable are process-wide state, so the tests that set them
 * clear them again before they end.
 */
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "check.hpp"
#include "core/fatal_error.hpp"
#include "core/interruption.hpp"
#include "ensemble/ensemble_sum.hpp"
#include "pocket/pocket.hpp"

using namespace vesko;

namespace {

const PocketParams POCKET{.barrier = 2.0, .r_b = 1.0, .d0 = 1.0, .dt = 0.01};
// This exact message is expected wherever a negative or infinite d0 reaches a step.
const char* const BAD_VARIANCE = "sigma is finite and non-negative: BadVariance";

// Every replica gets an independent stream fixed by the run seed and its own index. This is what
// lets one replica be rerun alone.
RandomStream replica_stream(std::uint64_t seed, std::uint64_t k) {
    return RandomStream::from_seed(stream_seed(seed, k));
}

double replica_residence(const PocketParams& p, std::uint64_t max_steps, std::uint64_t seed, std::uint64_t k) {
    RandomStream stream = replica_stream(seed, k);
    return first_passage_time(p, max_steps, stream);
}

// Sum of the replica values in the runner's grouping.
template <class Value>
double tree_sum(std::uint64_t first, std::uint64_t count, const Value& value) {
    // An empty range returns -0.0, because adding -0.0 leaves every sum's bits unchanged,
    // including +0.0.
    if (count == 0) return -0.0;
    if (count == 1) return value(first);
    // The split sends the smaller half left. For example, 5 splits into 2 + 3, and 3 splits into 1
    // + 2. Floating-point addition is not associative, so this grouping must match the runner's
    // exactly.
    const std::uint64_t left = count / 2;
    const double left_sum = tree_sum(first, left, value);
    return left_sum + tree_sum(first + left, count - left, value);
}

// Compares bit patterns, so +0.0 and -0.0 differ, and a NaN equals a NaN with the same bits.
bool same_point(const Vector3& a, const Vector3& b) {
    return check::bits(a.x) == check::bits(b.x) && check::bits(a.y) == check::bits(b.y) &&
           check::bits(a.z) == check::bits(b.z);
}

int g_polls = 0;
// Returns false for the first three polls and true from the fourth on, so each loop runs briefly
// before being told to stop.
bool interrupt_after_a_few_polls() { return ++g_polls > 3; }

}  // namespace

TEST_CASE("a host interrupt stops every kernel loop") {
    // A deep pocket and a budget of billions of steps: only an interrupt ends these.
    const PocketParams deep{.barrier = 100.0, .r_b = 1.0, .d0 = 1.0, .dt = 1e-6};
    // A budget of 2^40 steps with a barrier of 100 leaves only the interrupt to end these calls in
    // reasonable time.
    const std::uint64_t forever = 1ULL << 40;
    vesko::set_host_interrupt_poll(interrupt_after_a_few_polls);
    for (std::uint64_t replicas : {1, 2, 1000}) {
        // The counter is reset before each call so that every call gets its three free polls.
        g_polls = 0;
        CHECK_THROWS_MSG(mean_residence_time(deep, forever, replicas, 0), Interrupted, "interrupted");
        g_polls = 0;
        CHECK_THROWS_MSG(tauramd_egress_time(deep, 0.5, 10, forever, replicas, 0), Interrupted, "interrupted");
    }
    g_polls = 0;
    CHECK_THROWS_MSG(escape_path(deep, 0.0, 0, forever, 0, 0), Interrupted, "interrupted");
    g_polls = 0;
    CHECK_THROWS_MSG(binding_free_energy(1.0, 1.0, 1.0, 1.0, forever), Interrupted, "interrupted");
    // Once the poll is removed, stop_requested must be false and a normal run must repeat bit for
    // bit. This shows the interrupt does not stick.
    vesko::set_host_interrupt_poll(nullptr);
    CHECK(!vesko::stop_requested());
    CHECK_BITS(mean_residence_time(POCKET, 5000, 50, 9), mean_residence_time(POCKET, 5000, 50, 9));
}

TEST_CASE("mean residence time is the tree sum of the replica kernels over replicas") {
    for (std::uint64_t replicas : {1, 2, 7, 300}) {
        const auto value = [&](std::uint64_t k) { return replica_residence(POCKET, 5000, 9, k); };
        // The mean is the tree sum divided by the replica count, in that order.
        CHECK_BITS(mean_residence_time(POCKET, 5000, replicas, 9),
                   tree_sum(0, replicas, value) / static_cast<double>(replicas));
    }
}

TEST_CASE("replicas stepped in lanes have the bits of replicas run alone") {
    // A shallow pocket and a tight budget mix early escapes, late escapes and
    // spent budgets, so lanes change replicas at different times.
    const PocketParams shallow{.barrier = 1.0, .r_b = 0.5, .d0 = 1.0, .dt = 0.01};
    // Budgets of 0, 1 and 2 steps end most lanes together, while 40 lets them finish at different
    // steps.
    for (std::uint64_t max_steps : {0, 1, 2, 40}) {
        const ResidenceKernel residence{FirstPassageSetup(shallow, max_steps), 6};
        const EgressKernel egress{EgressSetup(shallow, 3.0, 4, max_steps), 6};
        for (std::size_t count : {1, 3, 64, 128}) {
            double lanes[128];
            // Lane j holds replica 100 + j, compared with the kernel's single-replica call.
            residence.values(100, count, lanes);
            for (std::size_t j = 0; j < count; ++j) CHECK_BITS(lanes[j], residence(100 + j));
            egress.values(100, count, lanes);
            for (std::size_t j = 0; j < count; ++j) CHECK_BITS(lanes[j], egress(100 + j));
        }
    }
    const ResidenceKernel one_step{FirstPassageSetup(shallow, 1), 0};
    double lanes[8];
    one_step.values(0, 8, lanes);
    // With one step, every replica stops after that step, escaped or not, so each value is dt * 1.
    CHECK_BITS(lanes[5], 0.01);
}

TEST_CASE("replica 7 has the same value in ensembles of 8 and of 1000") {
    // A replica's value depends only on the seed and its index, never on how many replicas share
    // the ensemble.
    const double alone = replica_residence(POCKET, 5000, 3, 7);
    for (std::uint64_t replicas : {8, 1000}) {
        std::vector<double> seen(replicas);
        ensemble_sum(0, replicas, [&](std::uint64_t k) {
            RandomStream stream = replica_stream(3, k);
            // The callback records each replica's value as the ensemble visits it, so replica 7
            // can be read back afterwards.
            return seen[k] = first_passage_time(POCKET, 5000, stream);
        });
        CHECK_BITS(seen[7], alone);
    }
    RandomStream stream = replica_stream(3, 7);
    const double pushed = egress_time(POCKET, 4.0, 10, 5000, stream);
    std::vector<double> seen(1000);
    ensemble_sum(0, 1000, [&](std::uint64_t k) {
        RandomStream s = replica_stream(3, k);
        return seen[k] = egress_time(POCKET, 4.0, 10, 5000, s);
    });
    CHECK_BITS(seen[7], pushed);
}

TEST_CASE("escape_path without a push follows replica 0 step for step") {
    // An acceleration of 0, -3 or NaN is expected to behave as no push, so each call must give the
    // same path and time as the plain residence.
    for (double accel : {0.0, -3.0, std::nan("")}) {
        const auto path = escape_path(POCKET, accel, 5, 100000, 1, 11);
        // A path holds the origin, one point per recorded step, and the escape point again at the
        // end. Steps taken are therefore size - 2.
        CHECK(path.size() >= 3);
        CHECK(same_point(path.front(), Vector3{0.0, 0.0, 0.0}));
        CHECK(same_point(path[path.size() - 1], path[path.size() - 2]));
        CHECK(has_escaped(path.back(), POCKET));
        const double steps = static_cast<double>(path.size() - 2);
        // The single replica of seed 11 must end at the same step the path recorded: dt times that
        // count.
        CHECK_BITS(mean_residence_time(POCKET, 100000, 1, 11), POCKET.dt * steps);
        CHECK_BITS(tauramd_egress_time(POCKET, accel, 5, 100000, 1, 11), POCKET.dt * steps);
    }
}

TEST_CASE("tauRAMD with one replica follows the pushed escape path") {
    // Reorient intervals of 0 and 1000000 keep one direction for the whole run. 1 redraws every
    // step, and 7 redraws every seventh.
    for (std::uint64_t reorient : {0, 1, 7, 1000000}) {
        const auto path = escape_path(POCKET, 6.0, reorient, 100000, 1, 5);
        CHECK(has_escaped(path.back(), POCKET));
        CHECK_BITS(tauramd_egress_time(POCKET, 6.0, reorient, 100000, 1, 5),
                   POCKET.dt * static_cast<double>(path.size() - 2));
    }
    // A push speeds the egress up.
    CHECK(tauramd_egress_time(POCKET, 20.0, 10, 100000, 200, 1) < mean_residence_time(POCKET, 100000, 200, 1));
}

// Draw order: one direction at the start. Then, when reorient is non-zero and i % reorient is 0, a
// fresh one, which already happens before step 0. Then the step's own noise. A reorient of 0 keeps
// the first direction throughout.
TEST_CASE("a pushed replica draws its directions on the step schedule") {
    // Written out plainly: first direction, then per step i a new direction
    // when i mod reorient_steps is 0, then the three noise values.
    const auto by_hand = [](double accel, std::uint64_t reorient, std::uint64_t max_steps, RandomStream stream) {
        const BrownianConstants c(POCKET);
        Vector3 direction = stream.unit_vector();
        Vector3 position{0.0, 0.0, 0.0};
        std::uint64_t i = 0;
        for (;;) {
            if (reorient != 0 && i % reorient == 0) direction = stream.unit_vector();
            const Vector3 push{accel * direction.x, accel * direction.y, accel * direction.z};
            position = brownian_step(position, push, c, stream);
            ++i;
            // The loop ends on escape or on a spent budget. i then counts the steps taken, and the
            // time is dt * i.
            if (has_escaped(position, POCKET) || i == max_steps) break;
        }
        return POCKET.dt * static_cast<double>(i);
    };
    for (std::uint64_t reorient : {0, 1, 2, 5, 64}) {
        for (std::uint64_t k : {0, 1, 2}) {
            RandomStream stream = replica_stream(17, k);
            // Each side gets a fresh copy of the same replica stream, so both consume identical
            // random numbers.
            CHECK_BITS(egress_time(POCKET, 5.0, reorient, 300, stream),
                       by_hand(5.0, reorient, 300, replica_stream(17, k)));
        }
    }
}

TEST_CASE("tauRAMD without a push equals the residence time bit for bit") {
    // With zero acceleration, the egress time must reproduce the residence time over 333 replicas,
    // direction draws and all.
    CHECK_BITS(tauramd_egress_time(POCKET, 0.0, 3, 4000, 333, 8), mean_residence_time(POCKET, 4000, 333, 8));
}

TEST_CASE("stride thins the recorded path") {
    const auto full = escape_path(POCKET, 0.0, 0, 100000, 1, 21);
    const std::size_t steps = full.size() - 2;
    for (std::uint64_t stride : {2, 3, 50}) {
        const auto thin = escape_path(POCKET, 0.0, 0, 100000, stride, 21);
        // Size is origin + ceil(steps / stride) + the final point. For example, 7 steps at stride
        // 3 record steps 1, 4 and 7, giving 5 points. The thin path's point j is full-path point 1
        // + (j - 1) * stride.
        CHECK_EQ(thin.size(), 1 + (steps + stride - 1) / stride + 1);
        for (std::size_t j = 1; j + 1 < thin.size(); ++j) CHECK(same_point(thin[j], full[1 + (j - 1) * stride]));
        CHECK(same_point(thin.back(), full.back()));
    }
    // A stride of 0 records only the origin and the escape point.
    const auto bare = escape_path(POCKET, 0.0, 0, 100000, 0, 21);
    CHECK_EQ(bare.size(), std::size_t{2});
    CHECK(same_point(bare.back(), full.back()));
    // No escape within the budget: the origin and the stride points only.
    const PocketParams deep{.barrier = 50.0, .r_b = 1.0, .d0 = 1.0, .dt = 0.0001};
    // Without an escape no final point is appended: stride 0 gives the origin alone, and stride 10
    // over 100 steps gives 1 + 10 points.
    CHECK_EQ(escape_path(deep, 0.0, 0, 100, 0, 21).size(), std::size_t{1});
    CHECK_EQ(escape_path(deep, 0.0, 0, 100, 10, 21).size(), std::size_t{11});
    // All 50 replicas spend the budget, so the mean is exactly 100 * dt.
    CHECK_BITS(mean_residence_time(deep, 100, 50, 2), 0.0001 * 100.0);
}

TEST_CASE("no steps, no replicas, no time step") {
    CHECK_EQ(escape_path(POCKET, 1.0, 1, 0, 1, 0).size(), std::size_t{1});
    CHECK_BITS(mean_residence_time(POCKET, 0, 10, 0), 0.0);
    CHECK_BITS(tauramd_egress_time(POCKET, 3.0, 2, 0, 10, 0), 0.0);
    // Zero replicas divide 0 by 0, giving NaN rather than an error.
    CHECK(std::isnan(mean_residence_time(POCKET, 100, 0, 0)));
    CHECK(std::isnan(tauramd_egress_time(POCKET, 3.0, 2, 100, 0, 0)));
    // No steps, no sigma check.
    const PocketParams bad{.barrier = 2.0, .r_b = 1.0, .d0 = -1.0, .dt = 0.01};
    // With zero steps no step is taken, so the bad d0 is never checked and the call succeeds.
    CHECK_BITS(mean_residence_time(bad, 0, 3, 0), 0.0);
    CHECK_EQ(escape_path(bad, 0.0, 0, 0, 1, 0).size(), std::size_t{1});
    // dt = 0: the ligand never moves and every replica spends its budget.
    const PocketParams frozen{.barrier = 2.0, .r_b = 1.0, .d0 = 1.0, .dt = 0.0};
    // With dt = 0, each replica spends 5000 steps of zero time, so the mean is 0. The path records
    // the origin plus 50 unmoved points.
    CHECK_BITS(mean_residence_time(frozen, 5000, 4, 0), 0.0);
    const auto still = escape_path(frozen, 0.0, 0, 50, 1, 0);
    CHECK_EQ(still.size(), std::size_t{51});
    CHECK(same_point(still.back(), Vector3{0.0, 0.0, 0.0}));
}

TEST_CASE("a non-finite sigma fails the call from any replica") {
    const PocketParams bad{.barrier = 2.0, .r_b = 1.0, .d0 = -1.0, .dt = 0.01};
    const PocketParams infinite{.barrier = 2.0, .r_b = 1.0, .d0 = INFINITY, .dt = 0.01};
    for (const PocketParams& p : {bad, infinite}) {
        // Runs with 1000 replicas and with 1 replica both fail with the same error, whichever
        // replica hits it.
        CHECK_THROWS_MSG(mean_residence_time(p, 10, 1000, 0), FatalError, BAD_VARIANCE);
        CHECK_THROWS_MSG(mean_residence_time(p, 10, 1, 0), FatalError, BAD_VARIANCE);
        CHECK_THROWS_MSG(tauramd_egress_time(p, 2.0, 3, 10, 1000, 0), FatalError, BAD_VARIANCE);
        CHECK_THROWS_MSG(escape_path(p, 0.0, 0, 10, 1, 0), FatalError, BAD_VARIANCE);
    }
    // Only finiteness is tested: a zero (or negative zero) sigma passes.
    CHECK_BITS(mean_residence_time(PocketParams{.barrier = 2.0, .r_b = 1.0, .d0 = -0.0, .dt = 0.5}, 10, 3, 0),
               0.5 * 10.0);
    // The pool is still usable.
    CHECK(mean_residence_time(POCKET, 1000, 100, 0) > 0.0);
}

TEST_CASE("an escape path is charged against the memory cap as it grows") {
    const PocketParams deep{
        .barrier = 50.0, .r_b = 1.0, .d0 = 1.0, .dt = 0.0001};  // never escapes within these budgets
    // Builds the expected refusal text from its point count, byte total, bytes per point and cap.
    const auto refusal = [](const char* points, const char* bytes, const char* per_point, const char* cap) {
        return std::string("escape path needs at least ") + points + " points (" + bytes + " bytes at " + per_point +
               " bytes a point), beyond the host-memory cap of " + cap +
               " bytes; set VESKO_MAX_BYTES to a larger number of bytes to record it";
    };
    // Surrounding spaces are accepted, giving a cap of 2400 bytes, which is 100 points at 24 bytes
    // each.
    setenv("VESKO_MAX_BYTES", " 2400 ", 1);  // 100 points of 24 bytes
    const auto full = escape_path(deep, 0.0, 0, 99, 1, 0);
    CHECK_EQ(full.size(), std::size_t{100});
    CHECK(full.capacity() <= 100);  // never more room than the cap allows
    // 100 steps at stride 1 need 101 points, or 2424 bytes, so the path is refused.
    CHECK_THROWS_MSG(escape_path(deep, 0.0, 0, 100, 1, 0), MemoryRefused, refusal("101", "2424", "24", "2400"));
    // At stride 10, 990 steps record 1 + 99 = 100 points. 991 steps need 1 + 100, one past the
    // cap.
    CHECK_EQ(escape_path(deep, 0.0, 0, 990, 10, 0).size(), std::size_t{100});
    CHECK_THROWS_MSG(escape_path(deep, 0.0, 0, 991, 10, 0), MemoryRefused, refusal("101", "2424", "24", "2400"));
    // What the caller's result adds per point is charged too.
    CHECK_EQ(escape_path(deep, 0.0, 0, 13, 1, 0, 144).size(), std::size_t{14});  // 14 * 168 = 2352 <= 2400
    CHECK_THROWS_MSG(escape_path(deep, 0.0, 0, 14, 1, 0, 144), MemoryRefused, refusal("15", "2520", "168", "2400"));
    // A path that escapes early is never refused for its worst case.
    const PocketParams shallow{.barrier = 0.0, .r_b = 0.1, .d0 = 1.0, .dt = 0.01};
    // The budget is the largest 64-bit value, but the path escapes early. It is charged only for
    // points actually recorded, so it stays within 2400 / 168 = 14 points.
    const auto quick = escape_path(shallow, 0.0, 0, 18446744073709551615ULL, 1, 0, 144);
    CHECK(has_escaped(quick.back(), shallow));
    CHECK(quick.size() <= 2400 / 168);
    // A cap below one point refuses even the origin, before any draw.
    setenv("VESKO_MAX_BYTES", "0", 1);
    CHECK_THROWS_MSG(escape_path(POCKET, 0.0, 0, 0, 0, 0), MemoryRefused,
                     "escape path needs at least 1 point (24 bytes at 24 bytes a point), beyond the host-memory "
                     "cap of 0 bytes; set VESKO_MAX_BYTES to a larger number of bytes to record it");
    CHECK_THROWS_MSG(escape_path(PocketParams{.barrier = 2.0, .r_b = 1.0, .d0 = -1.0, .dt = 0.01}, 0.0, 0, 10, 1, 0),
                     MemoryRefused,
                     "escape path needs at least 1 point (24 bytes at 24 bytes a point), beyond the host-memory "
                     "cap of 0 bytes; set VESKO_MAX_BYTES to a larger number of bytes to record it");
    setenv("VESKO_MAX_BYTES", "18446744073709551615", 1);
    CHECK_EQ(escape_path(deep, 0.0, 0, 10, 1, 0, 144).size(), std::size_t{11});
    // Zero steps with the largest per-point extra still records the one origin point. Computing
    // the per-point cost must not wrap around.
    CHECK_EQ(escape_path(deep, 0.0, 0, 0, 1, 0, 18446744073709551615ULL).size(), std::size_t{1});  // no overflow
    // Unset, the default cap is 268435456 bytes. At 168 bytes a point, 1597830 points fit
    // (268435440 bytes) and the 1597831st is refused.
    unsetenv("VESKO_MAX_BYTES");
    CHECK_THROWS_MSG(escape_path(deep, 0.0, 0, 18446744073709551615ULL, 1, 0, 144), MemoryRefused,
                     refusal("1597831", "268435608", "168", "268435456"));
    // A cap written as 1e9 is not read as a number, so the default cap applies.
    setenv("VESKO_MAX_BYTES", "1e9", 1);  // malformed: the default cap
    CHECK_EQ(escape_path(POCKET, 0.0, 0, 1000000, 1, 0).size() > 1, true);
    unsetenv("VESKO_MAX_BYTES");
}

TEST_CASE("binding free energy") {
    CHECK(std::fabs(binding_free_energy(1.0, 0.0, 1.0, 1.0, 2) - -1.5501949939575645) < 1e-15);
    CHECK(std::fabs(binding_free_energy(1.0, 0.0, 1.0, 1.0, 4000) - -1.4324119895511804) < 1e-14);
    // Point counts of 0 and 1 give the same bits as 2.
    for (std::uint64_t n : {0, 1})
        CHECK_BITS(binding_free_energy(1.3, 2.0, 0.7, 1.1, n), binding_free_energy(1.3, 2.0, 0.7, 1.1, 2));
    // Without a well the trapezoid sum has a closed form.
    for (double r_b : {0.5, 1.0, 3.0}) {
        for (std::uint64_t m : {3, 10, 4000}) {
            const double md = static_cast<double>(m);
            // The trapezoid rule over 4πr² on [0, r_b] with m intervals gives 4π r_b³ (1/3 +
            // 1/(6m²)). This is divided by the fourth argument, 2.0, and the result's negative log
            // is the expected energy.
            const double z = 4.0 * M_PI * r_b * r_b * r_b * (1.0 / 3.0 + 1.0 / (6.0 * md * md)) / 2.0;
            CHECK(std::fabs(binding_free_energy(r_b, 0.0, 1.0, 2.0, m) - -std::log(z)) < 1e-12);
        }
    }
    // v0 * f adds kt ln f; a deeper well binds more strongly.
    CHECK(std::fabs(binding_free_energy(1.0, 3.0, 0.6, 5.0, 500) - binding_free_energy(1.0, 3.0, 0.6, 1.0, 500) -
                    0.6 * std::log(5.0)) < 1e-12);
    // Raising the second argument from 3 to 4 must lower the free energy.
    CHECK(binding_free_energy(1.0, 4.0, 1.0, 1.0, 500) < binding_free_energy(1.0, 3.0, 1.0, 1.0, 500));
    // A zero radius and a second argument of 800 both give NaN rather than a number.
    CHECK(std::isnan(binding_free_energy(0.0, 1.0, 1.0, 1.0, 100)));
    CHECK(std::isnan(binding_free_energy(1.0, 800.0, 1.0, 1.0, 100)));
}

TEST_CASE("free diffusion in the ball: the residence time approaches r_b^2 / (6 d0)") {
    const PocketParams coarse{.barrier = 0.0, .r_b = 1.0, .d0 = 1.0, .dt = 1e-3};
    const PocketParams fine{.barrier = 0.0, .r_b = 1.0, .d0 = 1.0, .dt = 1e-5};
    // The exact free-diffusion residence in a unit ball with d0 = 1 is r_b² / (6 d0) = 1/6.
    const double exact = 1.0 / 6.0;
    const double coarse_error = std::fabs(mean_residence_time(coarse, 10000000, 2000, 4) - exact);
    const double fine_error = std::fabs(mean_residence_time(fine, 10000000, 2000, 4) - exact);
    CHECK(fine_error < 0.08 * exact);
    // The error must shrink as dt falls from 1e-3 to 1e-5, ending within 8% of the exact value.
    CHECK(fine_error < coarse_error);
}

CHECK_MAIN()
