/*
 * Checks free Brownian diffusion: the D_eff estimate against d0 over many replicas, the NaN and
 * zero results of degenerate inputs, the rejection of a noise amplitude that is negative or not
 * finite, and that a replica's value is fixed by its seed and index alone.
 */
#include <cmath>
#include <cstdint>

#include "check.hpp"
#include "core/fatal_error.hpp"
#include "diffusion/free_diffusion.hpp"

using vesko::free_diffusion_deff;

TEST_CASE("free diffusion recovers d0 within a few per cent") {
    // With seed 0 fixed the result is deterministic, so the 3 % tolerance is checked against one
    // known set of 20000 replicas of 100 steps.
    const double d_eff = free_diffusion_deff(1.0, 0.01, 100, 20000, 0);
    CHECK(std::fabs(d_eff - 1.0) < 0.03);
}

TEST_CASE("degenerate runs follow the arithmetic") {
    CHECK(std::isnan(free_diffusion_deff(1.0, 0.01, 0, 10, 0)));  // 0 / 0
    CHECK(std::isnan(free_diffusion_deff(1.0, 0.01, 10, 0, 0)));  // -0.0 / 0
    // A d0 of 0 gives zero displacements, so the quotient is +0.0 over a positive time.
    CHECK_BITS(free_diffusion_deff(0.0, 0.01, 10, 10, 0), 0.0);
    // A dt of 0 makes both the displacement and the elapsed time zero, giving 0 / 0.
    CHECK(std::isnan(free_diffusion_deff(1.0, 0.0, 10, 10, 0)));
    // No step, no draw, no check of the amplitude.
    CHECK(std::isnan(free_diffusion_deff(-1.0, 0.01, 0, 10, 0)));
    CHECK(std::isnan(free_diffusion_deff(-1.0, 0.01, 10, 0, 0)));
}

TEST_CASE("a noise amplitude that is not finite fails the call") {
    const char* message = "sigma is finite and non-negative: BadVariance";
    CHECK_THROWS_MSG(free_diffusion_deff(-1.0, 0.01, 1, 1, 0), vesko::FatalError, message);
    // An infinite dt makes the amplitude infinite, which is rejected just like a negative or NaN
    // d0.
    CHECK_THROWS_MSG(free_diffusion_deff(1.0, INFINITY, 5, 100, 0), vesko::FatalError, message);
    CHECK_THROWS_MSG(free_diffusion_deff(NAN, 0.01, 5, 100, 0), vesko::FatalError, message);
}

TEST_CASE("a replica depends only on the seed and its index") {
    const vesko::FreeParams params{.seed = 42, .steps = 50, .d0 = 1.0, .dt = 0.01};
    const double seventh = vesko::free_replica(params, 7);
    CHECK(seventh > 0.0);
    CHECK_BITS(vesko::free_replica(params, 7), seventh);
    CHECK(vesko::free_replica(params, 8) != seventh);
    CHECK_BITS(vesko::free_replica(vesko::FreeParams{.seed = 42, .steps = 0, .d0 = 1.0, .dt = 0.01}, 7), 0.0);
}

CHECK_MAIN()
