#pragma once

namespace vesko {

// Positions, displacements, forces, crowder centres and lattice points.
struct Vector3 {
    double x;
    double y;
    double z;
};

}  // namespace vesko
