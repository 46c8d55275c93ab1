#pragma once
// A cell list over the fixed crowders of one crowded-diffusion call. The box
// is cut into n x n x n cells no thinner than the WCA cut-off plus a safety
// margin, so a crowder outside the 27 cells around the tracer's cell is
// provably beyond the cut-off in the exact arithmetic of wca_pair_force; only
// such crowders are skipped. Built once per call and read by every worker.
//
// Where the margin argument does not hold, or the cells would not pay, the
// list is left empty and the caller scans every crowder: few crowders, a
// cut-off close to half the box, a box or sigma that is zero, negative or not
// finite, or coordinates so far from the box that rounding of the minimum
// image might disagree with the cells.

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "core/vector3.hpp"

namespace vesko {

class CrowderCells {
public:
    // The crowders by cell, and in the caller's order within a cell: their
    // centres as given, one array per coordinate, the same centres wrapped
    // into the box (for the near test), and their positions in the caller's
    // array.
    struct Members {
        std::vector<double> xs;
        std::vector<double> ys;
        std::vector<double> zs;
        std::vector<double> wrapped_xs;
        std::vector<double> wrapped_ys;
        std::vector<double> wrapped_zs;
        std::vector<std::uint64_t> indices;
    };

    // The members [first, end) of some consecutive cells.
    struct Span {
        std::uint64_t first;
        std::uint64_t end;
    };

    // Below this many crowders the plain scan is at least as fast.
    static constexpr std::size_t MIN_CROWDERS = 32;
    // Fewer cells a side than this and the 27 neighbours hold most of the box.
    static constexpr std::int64_t MIN_CELLS_PER_AXIS = 4;
    // Coordinates within this many box lengths of the origin keep the rounding
    // errors of the minimum image far below the margin.
    static constexpr double COORDINATE_LIMIT_BOXES = 1048576.0;  // 2^20
    // Cell side = cut-off * (1 + MARGIN) + box_l * MARGIN at least.
    static constexpr double MARGIN = 1.0 / 1048576.0;  // 2^-20

    // An empty list (usable() false) when the plain scan must be used.
    static CrowderCells build(std::span<const Vector3> crowders, double box_l, double sigma);

    bool usable() const { return per_axis_ != 0; }
    const Members& members() const { return members_; }
    std::int64_t cells_per_axis() const { return per_axis_; }
    double box_l() const { return box_l_; }

    // The cell side at least: the cut-off with its margin. A crowder whose
    // wrapped position lies this far or farther from the tracer's, measured
    // across the periodic box with the same coarse arithmetic as the cells,
    // is beyond the cut-off as well (the margin argument again), so its pair
    // need not be evaluated. near_r2 is that distance squared.
    double near_r2() const { return near_r2_; }

    // The cell of the point and its position wrapped into the box (up to
    // rounding), or false when it is too far from the box (or not finite) for
    // the cells to be trusted.
    bool locate(const Vector3& p, std::int64_t& ix, std::int64_t& iy, std::int64_t& iz, Vector3& wrapped) const {
        return locate_axis(p.x, ix, wrapped.x) && locate_axis(p.y, iy, wrapped.y) && locate_axis(p.z, iz, wrapped.z);
    }
    bool locate(const Vector3& p, std::int64_t& ix, std::int64_t& iy, std::int64_t& iz) const {
        Vector3 wrapped;
        return locate(p, ix, iy, iz, wrapped);
    }

    static constexpr int MAX_NEIGHBOURHOOD_SPANS = 18;

    // The cells (ix +-1, iy +-1, iz +-1), periodic, as at most 18 spans (the
    // three z-neighbours are usually consecutive). Returns the span count.
    int neighbourhood(std::int64_t ix, std::int64_t iy, std::int64_t iz, Span* spans) const;

private:
    bool locate_axis(double p, std::int64_t& i, double& wrapped) const {
        if (!(std::abs(p) <= coordinate_limit_)) return false;
        // Only the cell matters here, so the inverse multiplications are fine:
        // their errors are covered by the margin.
        // |p| is bounded, so the box count fits an integer and the floor is a
        // truncation corrected for negative values, with no library call.
        const double boxes = p * inv_box_;
        std::int64_t whole = static_cast<std::int64_t>(boxes);
        if (static_cast<double>(whole) > boxes) --whole;
        wrapped = p - static_cast<double>(whole) * box_l_;
        std::int64_t cell = static_cast<std::int64_t>(wrapped * inv_cell_);
        if (cell < 0) cell = 0;
        if (cell >= per_axis_) cell = per_axis_ - 1;
        i = cell;
        return true;
    }

    Members members_;
    std::vector<std::uint64_t> cell_start_;  // per_axis^3 + 1 offsets into members_
    std::int64_t per_axis_ = 0;
    double box_l_ = 0.0;
    double inv_box_ = 0.0;
    double inv_cell_ = 0.0;
    double coordinate_limit_ = 0.0;
    double near_r2_ = 0.0;
};

}  // namespace vesko
