// Each first-passage lane kernel, forced in turn, gives every replica the bits
// of the replica run alone.

#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include "check.hpp"
#include "core/fatal_error.hpp"
#include "pocket/egress_time.hpp"
#include "pocket/first_passage_lanes.hpp"
#include "pocket/replica_lanes.hpp"

using namespace vesko;

namespace {

// Each instruction set, then the active one (by default).
const std::optional<Isa> KERNELS[] = {Isa::portable, Isa::avx2, Isa::avx512, std::nullopt};

// Labels a kernel choice for the skip message; the empty optional, which leaves the choice to the
// library, prints as "active".
const char* name(std::optional<Isa> kernel) { return kernel ? isa_name(*kernel) : "active"; }

// Calls the overload that takes an explicit instruction set when one is given, otherwise the
// overload that picks one itself, so every check covers both entry points.
void values_by(std::optional<Isa> kernel, const FirstPassageSetup& setup, std::uint64_t seed, std::uint64_t first,
               std::size_t count, double* out) {
    if (kernel)
        first_passage_values(setup, seed, first, count, out, *kernel);
    else
        first_passage_values(setup, seed, first, count, out);
}

// Reference value: replica k run by itself from its own stream, seeded from the run seed and the
// replica index. Every lane result must match it bit for bit.
double alone(const FirstPassageSetup& setup, std::uint64_t seed, std::uint64_t k) {
    RandomStream stream = RandomStream::from_seed(stream_seed(seed, k));
    return run_replica<FirstPassageTrajectory>(setup, stream);
}

// Whether replica k, run alone, left the pocket within its budget.
template <class Trajectory, class Setup>
bool escaped_alone(const Setup& setup, std::uint64_t seed, std::uint64_t k) {
    // The stream is seeded exactly as in alone, so this trajectory draws the same numbers as the
    // lane that ran replica k.
    RandomStream stream = RandomStream::from_seed(stream_seed(seed, k));
    Trajectory trajectory;
    // When start already reports the run over, as with the zero-step setup, no step is taken and
    // the replica counts as not escaped.
    if (trajectory.start(setup, stream)) return false;
    for (;;) {
        const double r2 = trajectory.squared_distance();
        // A squared distance of zero or less gets a force factor of zero, matching the zero force
        // at the centre, instead of a call to pocket_force_factor. A NaN distance fails the
        // comparison and still goes through the call.
        if (trajectory.advance(stream, r2 <= 0.0 ? 0.0 : pocket_force_factor(r2, setup.constants))) break;
    }
    // Escape is judged only on the final position: at or beyond escape_r2. A NaN distance compares
    // false and so never counts as an escape.
    return trajectory.squared_distance() >= setup.constants.escape_r2;
}

}  // namespace

TEST_CASE("every lane kernel runs any selection of replicas and flags their escapes") {
    // The selection is out of order. It repeats index 3, includes a large index and the neighbours
    // 40 and 41, so the indexed path must handle arbitrary and duplicate replicas.
    const std::uint64_t chosen[] = {9, 3, 3, 1000000007, 0, 41, 40, 2, 77, 5, 6};
    constexpr std::size_t n = sizeof chosen / sizeof chosen[0];
    // The first setup mixes early escapes with spent budgets. The second has a high barrier and a
    // small step. The third has no steps at all.
    const FirstPassageSetup setups[] = {FirstPassageSetup({1.0, 0.5, 1.0, 0.01}, 40),
                                        FirstPassageSetup({50.0, 1.0, 1.0, 1e-4}, 30),
                                        FirstPassageSetup({2.0, 1.0, 1.0, 0.01}, 0)};
    for (std::optional<Isa> kernel : KERNELS) {
        // first_passage_sample needs a concrete Isa, so the empty optional is resolved to the
        // active one here.
        const Isa isa = kernel ? *kernel : active_isa();
        for (const FirstPassageSetup& setup : setups) {
            double values[n];
            bool escaped[n];
            first_passage_sample(setup, 5, ReplicaSelection{0, chosen}, n, values, escaped, isa);
            for (std::size_t j = 0; j < n; ++j) {
                CHECK_BITS(values[j], alone(setup, 5, chosen[j]));
                CHECK(escaped[j] == escaped_alone<FirstPassageTrajectory>(setup, 5, chosen[j]));
                // A value below the full budget dt * max_steps means the run stopped early, and
                // that can only be an escape. The converse is not checked, because a replica may
                // escape on its last step.
                if (values[j] < setup.dt * static_cast<double>(setup.max_steps)) CHECK(escaped[j]);
            }
            double range_values[n];
            bool range_escaped[n];
            // A null index list selects the contiguous range from the first index, so lane j runs
            // replica 40 + j.
            first_passage_sample(setup, 5, ReplicaSelection{40, nullptr}, n, range_values, range_escaped, isa);
            for (std::size_t j = 0; j < n; ++j) {
                CHECK_BITS(range_values[j], alone(setup, 5, 40 + j));
                CHECK(range_escaped[j] == escaped_alone<FirstPassageTrajectory>(setup, 5, 40 + j));
            }
        }
    }
    // The egress kernel, with seed 8, is checked through the same indexed selection against its
    // own single-replica call.
    const EgressKernel egress{EgressSetup({1.0, 0.5, 1.0, 0.01}, 2.0, 7, 5), 8};
    double values[n];
    bool escaped[n];
    egress.sample(ReplicaSelection{0, chosen}, n, values, escaped);
    std::size_t escapes = 0;
    for (std::size_t j = 0; j < n; ++j) {
        CHECK_BITS(values[j], egress(chosen[j]));
        CHECK(escaped[j] == escaped_alone<EgressTrajectory<>>(egress.setup, 8, chosen[j]));
        escapes += escaped[j];
    }
    // The selection must mix escaped and trapped replicas, so the flag comparison is not passed by
    // a constant answer.
    CHECK(escapes != 0 && escapes != n);
}

TEST_CASE("every lane kernel gives each replica its value alone") {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        PocketParams pocket;
        std::uint64_t max_steps;
    };
    const Case cases[] = {
        {{1.0, 0.5, 1.0, 0.01}, 40},     // early and late escapes, spent budgets
        {{1.0, 0.5, 1.0, 0.01}, 1},      // one step
        {{2.0, 1.0, 1.0, 0.01}, 3000},   // long trajectories: refills, tail and wedge draws
        {{50.0, 1.0, 1.0, 1e-4}, 700},   // nobody escapes
        {{-1.0, 0.7, 2.0, 1e-3}, 2000},  // a well instead of a barrier
        {{0.0, 1.0, 1.0, 0.01}, 500},    // free diffusion
        {{2.0, 1.0, 1.0, 0.0}, 9},       // sigma 0: the ligand stays at the centre
        {{3.0, 2.0, 3.0, 0.05}, 400},    // radii that are powers of two divide by multiplying
        {{3.0, 0.25, 1.0, 1e-4}, 400},  {{3.0, 0x1p-1000, 1.0, 1e-4}, 3},
        {{2.0, nan, 1.0, 0.01}, 30},  // NaN positions never escape
        {{2.0, 1.0, 1.0, 0.01}, 0},   // no steps
    };
    for (std::optional<Isa> kernel : KERNELS) {
        // Instruction sets the host cannot run are reported and skipped rather than called.
        if (kernel && !isa_supported(*kernel)) {
            std::printf("  kernel %s not available here\n", name(kernel));
            continue;
        }
        for (const Case& c : cases) {
            const FirstPassageSetup setup(c.pocket, c.max_steps);
            // The counts lie around 8 and go up to the full 128-slot buffer, so each kernel
            // handles a single replica, partial groups and long runs.
            for (std::size_t count : {1, 7, 8, 9, 128}) {
                double values[128];
                values_by(kernel, setup, 11, 300, count, values);
                for (std::size_t j = 0; j < count; ++j) CHECK_BITS(values[j], alone(setup, 11, 300 + j));
            }
        }
    }
}

TEST_CASE("every lane kernel checks sigma before the first step") {
    // A negative d0 gives an invalid sigma. With steps to take, every kernel must throw before
    // producing any value.
    const FirstPassageSetup bad(PocketParams{.barrier = 1.0, .r_b = 1.0, .d0 = -1.0, .dt = 0.01}, 5);
    const FirstPassageSetup bad_without_steps(PocketParams{.barrier = 1.0, .r_b = 1.0, .d0 = -1.0, .dt = 0.01}, 0);
    for (std::optional<Isa> kernel : KERNELS) {
        double values[8];
        CHECK_THROWS_MSG(values_by(kernel, bad, 1, 0, 8, values), FatalError,
                         "sigma is finite and non-negative: BadVariance");
        // With no steps to take, the sigma check is never reached and each replica's value is dt
        // times zero steps.
        values_by(kernel, bad_without_steps, 1, 0, 8, values);
        // 0.01 * 0.0 is +0.0, so a -0.0 result would fail the bit comparison.
        CHECK_BITS(values[7], 0.01 * 0.0);
    }
}

CHECK_MAIN()
