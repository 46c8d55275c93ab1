/*
 * Builds the starting crowder positions as the cell centres of a cubic lattice in a box, and gives
 * the packing fraction of spheres in that box. lattice_point_count checks that n^3 points fit in
 * one array before cubic_lattice reserves space and fills it, so a too-large n fails before any
 * allocation. volume_fraction stands alone and shares no state with the other two.
 */
#include "diffusion/crowder_geometry.hpp"

#include "core/fatal_error.hpp"
#include "core/interruption.hpp"
#include "core/messages.hpp"

namespace vesko {
namespace {

// A point is written in about a nanosecond: a check every fraction of a millisecond.
constexpr std::uint64_t POINTS_BETWEEN_CHECKS = std::uint64_t{1} << 16;

}  // namespace

std::uint64_t lattice_point_count(std::uint64_t n) {
    std::uint64_t square;
    std::uint64_t cube;
    // Both products are checked for wrap-around before the cap is applied; n = 2^22 gives a square
    // of 2^44 and a cube of 2^66, so the second multiplication overflows.
    if (__builtin_mul_overflow(n, n, &square) || __builtin_mul_overflow(square, n, &cube) || cube > MAX_POINTS) {
        fail(message::CAPACITY_OVERFLOW);
    }
    return cube;
}

std::vector<Vector3> cubic_lattice(double box_l, std::uint64_t n) {
    std::vector<Vector3> points;
    points.reserve(lattice_point_count(n));
    // Each point sits half a cell in from its cell's edge; box_l = 10, n = 4 gives spacing 2.5 and
    // coordinates 1.25, 3.75, 6.25, 8.75.
    const double spacing = box_l / static_cast<double>(n);
    std::uint64_t points_since_check = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        const double x = (static_cast<double>(i) + 0.5) * spacing;
        for (std::uint64_t j = 0; j < n; ++j) {
            const double y = (static_cast<double>(j) + 0.5) * spacing;
            for (std::uint64_t k = 0; k < n; ++k) {
                points.push_back({x, y, (static_cast<double>(k) + 0.5) * spacing});
            }
            // The count grows one row at a time, so with n = 1000 the check runs after every 66th
            // row (66000 >= 65536).
            points_since_check += n;
            if (points_since_check >= POINTS_BETWEEN_CHECKS) {
                interruption_point();
                points_since_check = 0;
            }
        }
    }
    return points;
}

double volume_fraction(std::uint64_t n_crowders, double sigma, double box_l) {
    constexpr double UNIT_SPHERE_VOLUME = 0.5235987755982988;  // pi / 6
    // The sphere has diameter sigma, so its volume is pi sigma^3 / 6; 1000 spheres of sigma 1 in a
    // box of side 20 fill 523.6 / 8000, about 0.065.
    const double sphere = ((sigma * sigma) * sigma) * UNIT_SPHERE_VOLUME;
    return (static_cast<double>(n_crowders) * sphere) / ((box_l * box_l) * box_l);
}

}  // namespace vesko
