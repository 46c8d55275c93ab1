#include "diffusion/crowder_cells.hpp"

#include <algorithm>
#include <cmath>

#include "diffusion/wca_pair.hpp"

// Why skipping is exact. Take a tracer x and a crowder c with |x|, |c| at most
// B box lengths (B = 2^20). wca_pair_force computes d = x - c, k = round(d / L)
// and dx = d - k L; whatever integer k comes out, dx differs from the real
// x - c - k L by at most about 4 B u L (u = 2^-53), i.e. 2^-31 L. The cells
// bin both points by their wrapped positions with errors of the same order.
// A crowder outside the 27 neighbour cells is at least one whole cell side h
// away along some axis under every periodic image, so there |dx| >= h - 2^-29 L
// > rc, with rc = WCA_CUTOFF_FACTOR * sigma as rounded. Then dx * dx >= rc * rc
// exactly, rounding is monotonic, and r2, a sum of non-negative terms that
// includes dx * dx, is >= rc2: the crowder adds nothing in the plain scan too.
//
// The near test inside the 27 cells rests on the same bounds in three
// dimensions: the periodic distance of the wrapped positions, per axis
// min(|t - c|, L - |t - c|), is within about 2^-29 L of the true one, and |dx|
// within 2^-31 L of it; if the coarse distance is at least the cell side
// rc (1 + 2^-20) + 2^-20 L, the exact |(dx, dy, dz)| exceeds rc by far more
// than the few ulps that the rounding of r2 and rc2 can take away.

namespace vesko {

CrowderCells CrowderCells::build(std::span<const Vector3> crowders, double box_l, double sigma) {
    CrowderCells cells;
    // Array indices share a sort key with a 7-bit slot (crowder_force.hpp).
    if (crowders.size() < MIN_CROWDERS || crowders.size() > (std::size_t{1} << 56)) return cells;
    // Far from the ends of the double range, so that 1 / box_l and the bound
    // on the coordinates are ordinary numbers.
    if (!(box_l >= 1e-290 && box_l <= 1e290)) return cells;
    if (!(sigma > 0.0) || !std::isfinite(sigma)) return cells;
    const double cutoff = WCA_CUTOFF_FACTOR * sigma;
    const double min_side = cutoff * (1.0 + MARGIN) + box_l * MARGIN;
    const double fit = std::floor(box_l / min_side);
    if (!(fit >= static_cast<double>(MIN_CELLS_PER_AXIS))) return cells;

    // More cells than a few per crowder only cost memory and empty visits.
    const double most_cells = 4.0 * static_cast<double>(crowders.size()) + 64.0;
    std::int64_t per_axis = static_cast<std::int64_t>(std::min(fit, std::floor(std::cbrt(most_cells))));
    while (static_cast<double>(per_axis) * per_axis * per_axis > most_cells) --per_axis;
    if (per_axis < MIN_CELLS_PER_AXIS) return cells;

    cells.per_axis_ = per_axis;
    cells.box_l_ = box_l;
    cells.inv_box_ = 1.0 / box_l;
    cells.inv_cell_ = static_cast<double>(per_axis) / box_l;
    cells.coordinate_limit_ = COORDINATE_LIMIT_BOXES * box_l;
    cells.near_r2_ = min_side * min_side;

    // Counting sort by cell; a stable pass keeps the caller's order in a cell.
    const std::size_t cell_count = static_cast<std::size_t>(per_axis * per_axis * per_axis);
    std::vector<std::uint64_t> cell_of(crowders.size());
    std::vector<Vector3> wrapped(crowders.size());
    cells.cell_start_.assign(cell_count + 1, 0);
    for (std::size_t i = 0; i < crowders.size(); ++i) {
        std::int64_t ix, iy, iz;
        if (!cells.locate(crowders[i], ix, iy, iz, wrapped[i])) return CrowderCells{};
        cell_of[i] = static_cast<std::uint64_t>((ix * per_axis + iy) * per_axis + iz);
        ++cells.cell_start_[cell_of[i] + 1];
    }
    for (std::size_t c = 0; c < cell_count; ++c) cells.cell_start_[c + 1] += cells.cell_start_[c];
    Members& members = cells.members_;
    members.xs.resize(crowders.size());
    members.ys.resize(crowders.size());
    members.zs.resize(crowders.size());
    members.wrapped_xs.resize(crowders.size());
    members.wrapped_ys.resize(crowders.size());
    members.wrapped_zs.resize(crowders.size());
    members.indices.resize(crowders.size());
    std::vector<std::uint64_t> fill(cells.cell_start_.begin(), cells.cell_start_.end() - 1);
    for (std::size_t i = 0; i < crowders.size(); ++i) {
        const std::uint64_t slot = fill[cell_of[i]]++;
        members.xs[slot] = crowders[i].x;
        members.ys[slot] = crowders[i].y;
        members.zs[slot] = crowders[i].z;
        members.wrapped_xs[slot] = wrapped[i].x;
        members.wrapped_ys[slot] = wrapped[i].y;
        members.wrapped_zs[slot] = wrapped[i].z;
        members.indices[slot] = i;
    }
    return cells;
}

int CrowderCells::neighbourhood(std::int64_t ix, std::int64_t iy, std::int64_t iz, Span* spans) const {
    const std::int64_t n = per_axis_;
    const std::int64_t xs[3] = {ix == 0 ? n - 1 : ix - 1, ix, ix == n - 1 ? 0 : ix + 1};
    const std::int64_t ys[3] = {iy == 0 ? n - 1 : iy - 1, iy, iy == n - 1 ? 0 : iy + 1};
    // The z-neighbours as runs of consecutive cells: one run inside the box,
    // two where the column wraps.
    std::int64_t run_first[2];
    std::int64_t run_end[2];
    int runs;
    if (iz == 0) {
        run_first[0] = 0, run_end[0] = 2, run_first[1] = n - 1, run_end[1] = n, runs = 2;
    } else if (iz == n - 1) {
        run_first[0] = 0, run_end[0] = 1, run_first[1] = n - 2, run_end[1] = n, runs = 2;
    } else {
        run_first[0] = iz - 1, run_end[0] = iz + 2, runs = 1;
    }
    int count = 0;
    for (std::int64_t x : xs) {
        for (std::int64_t y : ys) {
            const std::int64_t column = (x * n + y) * n;
            for (int r = 0; r < runs; ++r) {
                spans[count++] = {cell_start_[column + run_first[r]], cell_start_[column + run_end[r]]};
            }
        }
    }
    return count;
}

}  // namespace vesko
