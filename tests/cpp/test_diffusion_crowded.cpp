/*
 * Tests the crowded-diffusion path from end to end. It covers the rounding helper behind the
 * minimum image, the WCA pair force from crowders under periodic wrapping, and crowded replicas
 * matching free ones when no crowder can reach. It also checks the D_eff quotient, the
 * streamed-ensemble byte cap read from VESKO_MAX_BYTES, and the host interrupt poll installed with
 * set_host_interrupt_poll. Each test that sets the variable or the poll restores it before it
 * ends, because later tests rely on the default budget and on having no poll.
 */
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "check.hpp"
#include "core/fatal_error.hpp"
#include "core/interruption.hpp"
#include "diffusion/crowded_diffusion.hpp"
#include "diffusion/crowder_geometry.hpp"
#include "diffusion/free_diffusion.hpp"
#include "diffusion/wca_pair.hpp"

using vesko::CrowdedParams;
using vesko::CrowderCells;
using vesko::Vector3;
using vesko::WcaCore;

namespace {

// Runs crowded_diffusion_deff with dt 0.01, eps 1.0 and seed 0, so each test names only what it
// varies; the argument order matches the direct call in the D_eff test below.
double crowded(std::vector<Vector3> crowders, double box_l, double sigma, std::uint64_t steps = 20,
               std::uint64_t replicas = 8, double d0 = 1.0) {
    return vesko::crowded_diffusion_deff(d0, 0.01, steps, replicas, box_l, std::move(crowders), sigma, 1.0, 0);
}

}  // namespace

TEST_CASE("round_half_away is std::round to the bit") {
    // clang-format off
    const double values[] = {0.0, -0.0, 0.5, -0.5, 1.5, -1.5, 2.5, -2.5, 0.49999999999999994,
                             -0.49999999999999994, 1e-300, -1e-300, 0.3, -0.3, 4503599627370495.5,
                             -4503599627370495.5, 4503599627370496.0, 9007199254740993.0, 1e300,
                             -1e300, INFINITY, -INFINITY, NAN, 123456.5, -123456.5, 7.0, -7.0};
    // clang-format on
    for (double v : values) CHECK_BITS(vesko::round_half_away(v), std::round(v));
    // A 64-bit linear congruential stream makes the 200000 random inputs the same on every run.
    std::uint64_t state = 1;
    for (int i = 0; i < 200000; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The top six bits pick an exponent from -8 to 55, so magnitudes run from below 1/512 up
        // to about 2^54, where halves and whole numbers both occur.
        const double scale = std::ldexp(1.0, static_cast<int>(state >> 58) - 8);
        // The next 53 bits give a uniform value in [0, 1); subtracting 0.5 makes it signed before
        // it is scaled.
        const double v = (static_cast<double>(state >> 11) * 0x1.0p-53 - 0.5) * scale;
        CHECK_BITS(vesko::round_half_away(v), std::round(v));
        // Adding 0.5 to a whole number lands exactly on a tie wherever the sum is representable,
        // which is the case where rounding rules differ.
        CHECK_BITS(vesko::round_half_away(std::round(v) + 0.5), std::round(std::round(v) + 0.5));
    }
}

TEST_CASE("minimum image: a crowder just below box_l pushes the tracer at the origin along +x") {
    const WcaCore core = WcaCore::make(10.0, 1.0, 1.0);
    Vector3 f{};
    // dx = 0 - 9.9 = -9.9, and -9.9 / 10 rounds to -1, so dx wraps to +0.1; the nearest image sits
    // just behind the tracer and pushes it toward +x, and the true result marks the pair as
    // interacting.
    CHECK(vesko::wca_pair_force(0.0, 0.0, 0.0, Vector3{10.0 - 0.1, 0.0, 0.0}, core, f));
    CHECK(f.x > 0.0);
    CHECK_BITS(f.y, 0.0);
    CHECK_BITS(f.z, 0.0);
}

TEST_CASE("minimum image: half a box rounds away from zero, to +box_l / 2") {
    // dx / box_l = -0.5 rounds to -1, so dx becomes +5 and the force points along +x.
    const WcaCore core = WcaCore::make(10.0, 5.0, 1.0);
    Vector3 f{};
    CHECK(vesko::wca_pair_force(0.0, 0.0, 0.0, Vector3{5.0, 0.0, 0.0}, core, f));
    // s = sigma^2 / r^2 = 25 / 25 = 1, the magnitude is 24 (2 s^6 - s^3) / r^2 = 24 / 25, and
    // times dx = 5 that gives 4.8; the grouping is kept as written because CHECK_BITS compares
    // every bit.
    const double s = 25.0 / 25.0;
    const double s3 = (s * s) * s;
    const double magnitude = (((s3 + s3) * s3) - s3) * 24.0 / 25.0;
    CHECK_BITS(f.x, 5.0 * magnitude);
}

TEST_CASE("a crowder at zero separation exerts no force") {
    Vector3 f{};
    // A false result means no force. The second crowder at (10, -20, 0) wraps onto the origin,
    // because -10 / 10 and 20 / 10 are whole, so dx and dy both become 0.
    CHECK(!vesko::wca_pair_force(0.0, 0.0, 0.0, Vector3{0.0, 0.0, 0.0}, WcaCore::make(10.0, 1.0, 1.0), f));
    CHECK(!vesko::wca_pair_force(0.0, 0.0, 0.0, Vector3{10.0, -20.0, 0.0}, WcaCore::make(10.0, 1.0, 1.0), f));
}

TEST_CASE("without crowders, or with sigma 0, every replica is the free replica") {
    const vesko::FreeParams free{.seed = 9, .steps = 300, .d0 = 1.5, .dt = 0.01};
    const CrowdedParams empty{
        .crowders = {}, .d0 = 1.5, .dt = 0.01, .steps = 300, .box_l = 10.0, .sigma = 1.0, .eps = 1.0, .seed = 9};
    const CrowdedParams no_reach{.crowders = vesko::cubic_lattice(10.0, 4),
                                 .d0 = 1.5,
                                 .dt = 0.01,
                                 .steps = 300,
                                 .box_l = 10.0,
                                 .sigma = 0.0,
                                 .eps = 1.0,
                                 .seed = 9};
    const CrowdedParams on_origin{.crowders = {{0.0, 0.0, 0.0}, {5.0, 5.0, 5.0}},
                                  .d0 = 1.5,
                                  .dt = 0.01,
                                  .steps = 300,
                                  .box_l = 10.0,
                                  .sigma = 0.0,
                                  .eps = 1.0,
                                  .seed = 9};
    // Each of forty indices is compared bit for bit with the free replica of the same seed, steps,
    // d0 and dt, so crowders that exert no force must leave the random draws untouched.
    for (std::uint64_t i = 0; i < 40; ++i) {
        const double expected = vesko::free_replica(free, i);
        CHECK_BITS(vesko::crowded_replica(empty, CrowderCells{}, i), expected);
        CHECK_BITS(vesko::crowded_replica(no_reach, CrowderCells{}, i), expected);
        CHECK_BITS(vesko::crowded_replica(on_origin, CrowderCells{}, i), expected);
    }
}

TEST_CASE("degenerate crowded runs follow the arithmetic") {
    const std::vector<Vector3> one{{3.0, 3.0, 3.0}};
    CHECK(std::isnan(crowded(one, 10.0, 1.0, 0)));      // 0 / 0
    CHECK(std::isnan(crowded(one, 10.0, 1.0, 20, 0)));  // +0.0 / 0
    CHECK(std::isnan(crowded(one, 0.0, 1.0)));          // every separation NaN
    // With an infinite box, dx / box_l is 0 but box_l * 0 is NaN, so the wrap still turns every
    // separation into NaN.
    CHECK(std::isnan(crowded(one, INFINITY, 1.0)));
    CHECK(std::isnan(crowded(one, NAN, 1.0)));
    CHECK(std::isnan(crowded({}, 10.0, 1.0, 20, 0)));
    // No step, no draw, no check of the amplitude.
    CHECK(std::isnan(crowded(one, 10.0, 1.0, 0, 8, -1.0)));
    // With 20 steps the first draw needs the noise amplitude, and the one from a negative d0 is
    // rejected as BadVariance.
    CHECK_THROWS_MSG(crowded(one, 10.0, 1.0, 20, 8, -1.0), vesko::FatalError,
                     "sigma is finite and non-negative: BadVariance");
}

TEST_CASE("D_eff is formed as total / ((dt * steps) * (replicas * 6))") {
    const CrowdedParams params{.crowders = vesko::cubic_lattice(6.0, 3),
                               .d0 = 1.0,
                               .dt = 0.01,
                               .steps = 25,
                               .box_l = 6.0,
                               .sigma = 1.0,
                               .eps = 1.0,
                               .seed = 3};
    double total = 0.0;
    for (std::uint64_t i = 0; i < 5; ++i) total += vesko::crowded_replica(params, CrowderCells{}, i);
    // "+64" parses to a 64-byte cap, which is one replica per chunk, so the streamed sum adds
    // replicas 0 to 4 in order from 0.0, just like the loop above.
    setenv("VESKO_MAX_BYTES", "+64", 1);  // one replica a chunk: an in-order sum
    const double d_eff = vesko::crowded_diffusion_deff(1.0, 0.01, 25, 5, 6.0, params.crowders, 1.0, 1.0, 3);
    unsetenv("VESKO_MAX_BYTES");
    // Here the denominator is (0.01 * 25) * (5 * 6) = 0.25 * 30 = 7.5.
    CHECK_BITS(d_eff, total / ((0.01 * 25.0) * (5.0 * 6.0)));
}

TEST_CASE("a cap below one replica fails every call, before anything runs") {
    const std::string prefix = "a streamed ensemble fits the default 256 MiB budget: ";
    // Every cap is below the 64 bytes one replica needs; the padded one shows that surrounding
    // whitespace is trimmed before the value is rendered.
    const char* caps[] = {"0", "10", "63", " 63 "};
    const char* rendered[] = {"0", "10", "63", "63"};
    for (int k = 0; k < 4; ++k) {
        setenv("VESKO_MAX_BYTES", caps[k], 1);
        const std::string message =
            prefix + R"(MemoryBudgetExceeded { what: "host ensemble", requested_bytes: 64, cap_bytes: )" + rendered[k] +
            " }";
        CHECK_THROWS_MSG(crowded({}, 10.0, 1.0, 20, 0), vesko::FatalError, message);
        // Zero replicas, or zero steps with a negative d0, still fail, because the budget is
        // checked before the replica count or the amplitude matter.
        CHECK_THROWS_MSG(crowded({{1.0, 1.0, 1.0}}, 10.0, 1.0, 0, 4, -1.0), vesko::FatalError, message);
    }
    setenv("VESKO_MAX_BYTES", "64", 1);
    // At exactly 64 bytes the call goes through and returns the 0 / 0 NaN of an empty ensemble.
    CHECK(std::isnan(crowded({}, 10.0, 1.0, 20, 0)));
    unsetenv("VESKO_MAX_BYTES");
}

namespace {

int g_polls = 0;
// Returns false for the first three polls and true from the fourth on, so each run is stopped
// after it has started.
bool interrupt_after_a_few_polls() { return ++g_polls > 3; }

}  // namespace

TEST_CASE("long crowded runs and lattice fills stop when the host asks") {
    vesko::set_host_interrupt_poll(interrupt_after_a_few_polls);
    // Many short replicas, and one replica per chunk.
    g_polls = 0;
    // 2^40 replicas under the default budget form large chunks, and the run must stop long before
    // finishing them.
    CHECK_THROWS_MSG(crowded({{5.0, 5.0, 5.0}}, 10.0, 1.0, 10, std::uint64_t{1} << 40), vesko::Interrupted,
                     "interrupted");
    setenv("VESKO_MAX_BYTES", "64", 1);
    g_polls = 0;
    CHECK_THROWS_MSG(crowded({{5.0, 5.0, 5.0}}, 10.0, 1.0, 1, std::uint64_t{1} << 40), vesko::Interrupted,
                     "interrupted");
    unsetenv("VESKO_MAX_BYTES");
    // 2^24 points: the fill asks the host every 2^16 points.
    g_polls = 0;
    // 256^3 = 16777216 = 2^24 points, so the fill polls 256 times and the fourth poll stops it.
    CHECK_THROWS_MSG(vesko::cubic_lattice(1.0, 256), vesko::Interrupted, "interrupted");
    vesko::set_host_interrupt_poll(nullptr);
    // With no poll installed, the same fill runs to completion.
    CHECK_EQ(vesko::cubic_lattice(1.0, 256).size(), std::size_t{16777216});
}

CHECK_MAIN()
