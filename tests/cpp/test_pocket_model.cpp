/*
 * Checks the pocket model's building blocks bit for bit against hand-written expressions with the
 * same operation order: the constants derived from PocketParams, the radial pocket force, one
 * Brownian step with and without a push, and the escape test.
 */
#include <cmath>
#include <limits>

#include "check.hpp"
#include "pocket/pocket_model.hpp"

using namespace vesko;

namespace {
const PocketParams POCKET{.barrier = 5.0, .r_b = 2.0, .d0 = 0.5, .dt = 0.01};
}

TEST_CASE("derived constants") {
    // With d0 = 0.5 and dt = 0.01, drift is d0 * dt, sigma is sqrt((d0 + d0) * dt), six_barrier is
    // 6 * 5 and escape_r2 is r_b² = 4.
    const BrownianConstants c(POCKET);
    CHECK_BITS(c.drift, 0.5 * 0.01);
    CHECK_BITS(c.sigma, std::sqrt((0.5 + 0.5) * 0.01));
    CHECK_BITS(c.six_barrier, 30.0);
    CHECK_BITS(c.escape_r2, 4.0);
}

TEST_CASE("pocket force: zero at the centre, inward, largest half-way") {
    const Vector3 centre = pocket_force(Vector3{0.0, 0.0, 0.0}, POCKET);
    CHECK_BITS(centre.x, 0.0);
    CHECK_BITS(centre.y, 0.0);
    CHECK_BITS(centre.z, 0.0);

    // Half-way to the rim on the x axis: magnitude 1.5 * barrier / r_b, pointing in.
    const Vector3 half = pocket_force(Vector3{1.0, 0.0, 0.0}, POCKET);
    // At r = 1, s = r / r_b = 0.5, so the scale is -(0.5)(15) / 2 / 1 = -3.75, which equals -1.5 *
    // 5 / 2.
    CHECK_BITS(half.x, -(1.0 - 0.5) * (30.0 * 0.5) / 2.0 / 1.0);
    CHECK(std::fabs(half.x + 1.5 * 5.0 / 2.0) < 1e-15);
    CHECK_BITS(half.y, -0.0);  // a negative scale times +0

    // The exact evaluation order at a generic point.
    const Vector3 p{0.3, -0.7, 1.1};
    // The squared-norm grouping, (x² + y²) + z², must match the library's for the bits to agree.
    const double r = std::sqrt((0.3 * 0.3 + 0.7 * 0.7) + 1.1 * 1.1);
    const double s = r / 2.0;
    const double scale = -(1.0 - s) * (30.0 * s) / 2.0 / r;
    const Vector3 f = pocket_force(p, POCKET);
    CHECK_BITS(f.x, scale * 0.3);
    CHECK_BITS(f.y, scale * -0.7);
    CHECK_BITS(f.z, scale * 1.1);

    const Vector3 flat = pocket_force(p, PocketParams{.barrier = 0.0, .r_b = 2.0, .d0 = 0.5, .dt = 0.01});
    CHECK(flat.x == 0.0 && flat.y == 0.0 && flat.z == 0.0);
}

TEST_CASE("a step from the centre is the noise alone; a step elsewhere adds the drift") {
    const BrownianConstants c(POCKET);
    RandomStream stream = RandomStream::from_seed(42);
    // The copy replays the same draws, so the noise for x, y and z comes in that order, one normal
    // each.
    RandomStream copy = stream;
    const Vector3 first = brownian_step(Vector3{0.0, 0.0, 0.0}, c, stream);
    CHECK_BITS(first.x, 0.0 + copy.normal(0.0, c.sigma));
    CHECK_BITS(first.y, 0.0 + copy.normal(0.0, c.sigma));
    CHECK_BITS(first.z, 0.0 + copy.normal(0.0, c.sigma));

    const Vector3 p{0.3, -0.7, 1.1};
    const Vector3 push{0.25, 0.5, -1.0};
    const Vector3 f = pocket_force(p, c);
    const Vector3 pushed = brownian_step(p, push, c, stream);
    // The push is added to the force before scaling by drift, and the noise is added last.
    CHECK_BITS(pushed.x, (0.3 + (f.x + 0.25) * c.drift) + copy.normal(0.0, c.sigma));
    CHECK_BITS(pushed.y, (-0.7 + (f.y + 0.5) * c.drift) + copy.normal(0.0, c.sigma));
    CHECK_BITS(pushed.z, (1.1 + (f.z + -1.0) * c.drift) + copy.normal(0.0, c.sigma));
}

TEST_CASE("escape test") {
    CHECK(has_escaped(Vector3{2.0, 0.0, 0.0}, POCKET));  // exactly on the rim
    CHECK(has_escaped(Vector3{0.0, 0.0, -2.5}, POCKET));
    CHECK(!has_escaped(Vector3{1.2, 1.2, 0.9}, POCKET));  // r^2 = 3.69
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A NaN coordinate makes the comparison with the rim false, so the position counts as not
    // escaped.
    CHECK(!has_escaped(Vector3{nan, 0.0, 0.0}, POCKET));
}

CHECK_MAIN()
