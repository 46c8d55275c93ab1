#pragma once
// The total WCA force of the crowders on the tracer, added in crowder-array
// order from +0.0: by scanning every crowder, or by the cell list, which finds
// the same crowders inside the cut-off and adds them in the same order, so
// the two forces agree to the bit.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>

#include "core/vector3.hpp"
#include "diffusion/crowder_cells.hpp"
#include "diffusion/wca_lanes.hpp"
#include "diffusion/wca_pair.hpp"

namespace vesko {

namespace crowder_force_detail {

struct PointArray {
    const Vector3* points;
    double x(std::size_t i) const { return points[i].x; }
    double y(std::size_t i) const { return points[i].y; }
    double z(std::size_t i) const { return points[i].z; }
};

struct CoordinateArrays {
    const double* xs;
    const double* ys;
    const double* zs;
    double x(std::size_t i) const { return xs[i]; }
    double y(std::size_t i) const { return ys[i]; }
    double z(std::size_t i) const { return zs[i]; }
};

}  // namespace crowder_force_detail

inline Vector3 plain_scan_force(double x, double y, double z, std::span<const Vector3> crowders, const WcaCore& core) {
    Vector3 total{0.0, 0.0, 0.0};
    lanes::scan(x, y, z, crowder_force_detail::PointArray{crowders.data()}, crowders.size(), core,
                [&total](std::size_t, const Vector3& f) {
                    total.x += f.x;
                    total.y += f.y;
                    total.z += f.z;
                });
    return total;
}

// Crowders inside the cut-off of one tracer position are found in cell order
// and added afterwards in array order. More than this many (crowders piled on
// top of each other) and the cell list gives up for that position.
inline constexpr int MAX_CELL_LIST_HITS = 128;

namespace crowder_force_detail {

// The forces found so far, with sort keys: the crowder's array index above
// the slot of its force, so that sorting the keys orders the forces.
struct Hits {
    static constexpr int SLOT_BITS = 7;  // 2^7 = MAX_CELL_LIST_HITS
    std::uint64_t keys[MAX_CELL_LIST_HITS];
    Vector3 forces[MAX_CELL_LIST_HITS];
    int count = 0;
    bool overflow = false;

    void add(std::uint64_t index, const Vector3& force) {
        if (count == MAX_CELL_LIST_HITS) [[unlikely]] {
            overflow = true;
            return;
        }
        keys[count] = (index << SLOT_BITS) | static_cast<std::uint64_t>(count);
        forces[count] = force;
        ++count;
    }

    // Sum in crowder-array order from +0.0. Insertion sort: there are rarely
    // more than a handful of hits.
    Vector3 total() {
        for (int i = 1; i < count; ++i) {
            const std::uint64_t key = keys[i];
            int j = i;
            for (; j > 0 && keys[j - 1] > key; --j) keys[j] = keys[j - 1];
            keys[j] = key;
        }
        Vector3 sum{0.0, 0.0, 0.0};
        for (int i = 0; i < count; ++i) {
            const Vector3& f = forces[keys[i] & ((std::uint64_t{1} << SLOT_BITS) - 1)];
            sum.x += f.x;
            sum.y += f.y;
            sum.z += f.z;
        }
        return sum;
    }
};

// Candidates copied into one run so that they are screened four at a time
// however the cells split them.
struct Batch {
    static constexpr std::size_t CAPACITY = 64;
    alignas(32) double xs[CAPACITY];
    alignas(32) double ys[CAPACITY];
    alignas(32) double zs[CAPACITY];
    std::uint64_t indices[CAPACITY];

    void screen(double x, double y, double z, std::size_t count, const WcaCore& core, Hits& hits) const {
        lanes::scan(x, y, z, CoordinateArrays{xs, ys, zs}, count, core,
                    [&](std::size_t k, const Vector3& f) { hits.add(indices[k], f); });
    }
};

}  // namespace crowder_force_detail

// The plain scan's force from the crowders of the 27 cells around the tracer;
// `pairs` grows by the number of crowders looked at. Returns false, with
// `total` unspecified, when the cells cannot answer for this position; the
// caller then scans every crowder.
inline bool cell_list_force(double x, double y, double z, const CrowderCells& cells, const WcaCore& core,
                            Vector3& total, std::uint64_t& pairs) {
    std::int64_t ix, iy, iz;
    Vector3 wrapped;
    if (!cells.locate(Vector3{x, y, z}, ix, iy, iz, wrapped)) return false;
    CrowderCells::Span spans[CrowderCells::MAX_NEIGHBOURHOOD_SPANS];
    const int span_count = cells.neighbourhood(ix, iy, iz, spans);

    // Only the candidates near enough by the coarse periodic distance (see
    // CrowderCells::near_r2) join the batch; the copy is unconditional and the
    // count advances by the test, so there is no branch to mispredict.
    crowder_force_detail::Batch batch;
    crowder_force_detail::Hits hits;
    std::size_t batched = 0;
    const CrowderCells::Members& members = cells.members();
    const double box_l = cells.box_l();
    const double near_r2 = cells.near_r2();
    for (int s = 0; s < span_count; ++s) {
        pairs += spans[s].end - spans[s].first;
        for (std::uint64_t m = spans[s].first; m != spans[s].end; ++m) {
            double ax = std::fabs(wrapped.x - members.wrapped_xs[m]);
            ax = std::min(ax, box_l - ax);
            double ay = std::fabs(wrapped.y - members.wrapped_ys[m]);
            ay = std::min(ay, box_l - ay);
            double az = std::fabs(wrapped.z - members.wrapped_zs[m]);
            az = std::min(az, box_l - az);
            batch.xs[batched] = members.xs[m];
            batch.ys[batched] = members.ys[m];
            batch.zs[batched] = members.zs[m];
            batch.indices[batched] = members.indices[m];
            batched += (ax * ax + ay * ay) + az * az < near_r2 ? 1 : 0;
            if (batched == batch.CAPACITY) [[unlikely]] {
                batch.screen(x, y, z, batched, core, hits);
                batched = 0;
            }
        }
    }
    batch.screen(x, y, z, batched, core, hits);
    if (hits.overflow) [[unlikely]]
        return false;
    total = hits.total();
    return true;
}

}  // namespace vesko
