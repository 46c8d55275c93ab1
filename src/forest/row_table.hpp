#pragma once
// The rows that prediction reads: either rows of their own (which may differ
// in length), or the rows of a dense row-major matrix read in place, so that
// a caller's array needs no copy.

#include <cstddef>
#include <span>

#include "forest/tree.hpp"

namespace vesko {

class RowTable {
public:
    RowTable() = default;  // no rows

    // Borrows the rows, which must outlive the table. Not explicit: rows of
    // their own are a table as they stand.
    RowTable(const Rows& rows) : rows_(&rows), n_rows_(rows.size()) {}

    // n_rows rows of `width` entries each, row r starting at data + r * width.
    RowTable(const double* data, std::size_t n_rows, std::size_t width)
        : matrix_(data), n_rows_(n_rows), width_(width) {}

    std::size_t size() const { return n_rows_; }

    std::span<const double> operator[](std::size_t r) const {
        if (matrix_ != nullptr) return {matrix_ + r * width_, width_};
        return (*rows_)[r];
    }

private:
    const Rows* rows_ = nullptr;
    const double* matrix_ = nullptr;
    std::size_t n_rows_ = 0;
    std::size_t width_ = 0;
};

}  // namespace vesko
