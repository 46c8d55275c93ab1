#pragma once

#include <cstdint>
#include <vector>

#include "core/vector3.hpp"

namespace vesko {

// The largest number of points one array may hold: (2^63 - 1) / 24 bytes.
inline constexpr std::uint64_t MAX_POINTS = 384307168202282325ULL;

// The number of points of an n x n x n lattice; fails the call with
// "capacity overflow" when it cannot be held in one array.
std::uint64_t lattice_point_count(std::uint64_t n);

// n^3 cell centres of a cubic lattice filling a box of side box_l, z fastest.
// A long fill answers interruption_point().
std::vector<Vector3> cubic_lattice(double box_l, std::uint64_t n);

// Packing fraction of n_crowders spheres of diameter sigma in the box.
double volume_fraction(std::uint64_t n_crowders, double sigma, double box_l);

}  // namespace vesko
