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

inline Vector3 plain_scan_force(double x, double y, double z, std::span<const Vector3> crowders,
                                const WcaCore& core) {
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

// The plain scan's force from the crowders of the 27 cells around the tracer;
// `pairs` grows by the number of crowders looked at. Returns false, with `total`
// unspecified, when the cells cannot answer for this position; the caller then
// scans every crowder.
inline bool cell_list_force(double x, double y, double z, const CrowderCells& cells, const WcaCore& core,
                            Vector3& total, std::uint64_t& pairs) {
    struct Hit {
        std::uint64_t index;
        Vector3 force;
    };
    std::int64_t ix, iy, iz;
    Vector3 wrapped;
    if (!cells.locate(Vector3{x, y, z}, ix, iy, iz, wrapped)) return false;
    CrowderCells::Span spans[CrowderCells::MAX_NEIGHBOURHOOD_SPANS];
    const int span_count = cells.neighbourhood(ix, iy, iz, spans);

    // The candidates near enough by the coarse periodic distance (see
    // CrowderCells::near_r2) are copied into one run, without branches, so
    // that they are screened four at a time however the cells split them.
    constexpr std::size_t BATCH = 64;
    alignas(32) double xs[BATCH];
    alignas(32) double ys[BATCH];
    alignas(32) double zs[BATCH];
    std::uint64_t indices[BATCH];
    std::size_t batched = 0;
    Hit hits[MAX_CELL_LIST_HITS];
    int hit_count = 0;
    bool overflow = false;
    const auto screen = [&]() {
        lanes::scan(x, y, z, crowder_force_detail::CoordinateArrays{xs, ys, zs}, batched, core,
                    [&](std::size_t k, const Vector3& f) {
                        if (hit_count == MAX_CELL_LIST_HITS) [[unlikely]] {
                            overflow = true;
                            return;
                        }
                        hits[hit_count++] = {indices[k], f};
                    });
        batched = 0;
    };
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
            xs[batched] = members.xs[m];
            ys[batched] = members.ys[m];
            zs[batched] = members.zs[m];
            indices[batched] = members.indices[m];
            batched += (ax * ax + ay * ay) + az * az < near_r2 ? 1 : 0;
            if (batched == BATCH) screen();
        }
    }
    screen();
    if (overflow) [[unlikely]] return false;

    // Insertion sort: there are rarely more than a handful of hits.
    for (int i = 1; i < hit_count; ++i) {
        const Hit hit = hits[i];
        int j = i;
        for (; j > 0 && hits[j - 1].index > hit.index; --j) hits[j] = hits[j - 1];
        hits[j] = hit;
    }
    total = {0.0, 0.0, 0.0};
    for (int i = 0; i < hit_count; ++i) {
        total.x += hits[i].force.x;
        total.y += hits[i].force.y;
        total.z += hits[i].force.z;
    }
    return true;
}

}  // namespace vesko
