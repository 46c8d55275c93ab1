/*
 * Builds, for one tree's samples, each usable feature's list of sample slots sorted by entry,
 * together with the entry of every slot, stored column after column in flat arrays. partition then
 * keeps each column's order grouped by node as the tree splits. build must run before partition,
 * because build sizes the right_ scratch that partition fills.
 */
#include "forest/presorted_columns.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "core/interruption.hpp"

namespace vesko {

void PresortedColumns::build(const TrainingView& view, std::span<const std::uint64_t> samples,
                             std::uint64_t features_per_split) {
    n_ = samples.size();
    column_of_.clear();
    order_.clear();
    entries_.clear();
    const std::uint64_t m = view.n_features();
    // k is clamped to [1, m], so a request of 0 still counts as one feature examined.
    const std::uint64_t k = std::min(std::max<std::uint64_t>(features_per_split, 1), m);
    // A node partitions every presorted feature, but sorts only the k it examines.
    const std::uint64_t log_n = std::bit_width(n_);
    // Presorting pays only if k * bit_width(n) >= m. For example, n = 1000 gives log_n 10, so with
    // m = 100 at least k = 10 must be examined. Keeping n below 2^32 lets slots fit in uint32.
    if (n_ < 2 || n_ >= (std::uint64_t{1} << 32) || m == 0 || k * log_n < m ||
        n_ * m > TrainingView::PRESORT_ENTRY_LIMIT)
        return;
    // A sample naming a row outside the view leaves order_ empty, so active() is false.
    for (std::uint64_t i : samples)
        if (i >= view.n_rows()) return;

    column_of_.assign(m, NONE);
    // Written in place column by column, then cut to the columns presorted.
    order_.resize(m * n_);
    entries_.resize(m * n_);
    std::uint64_t n_columns = 0;
    std::vector<double> values(n_);
    std::vector<std::pair<double, std::uint32_t>> by_entry(n_);
    // The slots of each row (a row drawn twice has two), for reading the
    // tree's order off the fit's sorted rows.
    std::vector<std::uint32_t> first_slot(view.n_rows() + 1, 0);
    std::vector<std::uint32_t> slots_by_row(n_);
    // This is a counting sort by row: first_slot[r] to first_slot[r+1] becomes the slot range of
    // row r. For example, samples {3,1,3} give row 1 slot 1, and row 3 slots 0 and 2.
    for (std::uint64_t i : samples) ++first_slot[i + 1];
    for (std::uint64_t r = 0; r < view.n_rows(); ++r) first_slot[r + 1] += first_slot[r];
    {
        std::vector<std::uint32_t> filled(first_slot.begin(), first_slot.end() - 1);
        // Filling from a copy of the starts keeps each row's slots ascending.
        for (std::size_t s = 0; s < n_; ++s) slots_by_row[filled[samples[s]]++] = static_cast<std::uint32_t>(s);
    }
    for (std::uint64_t f = 0; f < std::min(m, view.shortest_row()); ++f) {
        interruption_point();  // a column of many samples takes milliseconds to order
        const double* column = view.column(f);
        double* entries = entries_.data() + n_columns * n_;
        std::uint32_t* order = order_.data() + n_columns * n_;
        // Rows already ordered by f are read off directly, with no sort. A row drawn twice gives
        // its slots one after another.
        if (view.has_row_order(f)) {
            column_of_[f] = n_columns++;
            for (std::size_t s = 0; s < n_; ++s) entries[s] = column[samples[s]];
            const std::uint32_t* rows = view.row_order(f);
            const std::uint32_t* first = first_slot.data();
            const std::uint32_t* slots = slots_by_row.data();
            std::size_t at_order = 0;
            for (std::uint64_t k = 0; k < view.n_rows(); ++k) {
                const std::uint32_t r = rows[k];
                for (std::uint32_t at = first[r]; at < first[r + 1]; ++at) order[at_order++] = slots[at];
            }
            continue;
        }
        bool has_nan = false;
        for (std::size_t s = 0; s < n_; ++s) {
            values[s] = column[samples[s]];
            has_nan |= std::isnan(values[s]);
            by_entry[s] = {values[s], static_cast<std::uint32_t>(s)};
        }
        // The column skipped here leaves its storage to the next feature, since n_columns is
        // unchanged.
        if (has_nan) continue;
        column_of_[f] = n_columns++;
        std::copy(values.begin(), values.end(), entries);
        std::sort(by_entry.begin(), by_entry.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t s = 0; s < n_; ++s) order[s] = by_entry[s].second;
    }
    // Only the columns actually written are kept.
    order_.resize(n_columns * n_);
    entries_.resize(n_columns * n_);
    right_.resize(n_);
}

void PresortedColumns::partition(std::size_t begin, std::size_t end, const std::uint8_t* goes_left_by_slot) {
    const std::size_t n_columns = n_ == 0 ? 0 : order_.size() / n_;
    for (std::size_t c = 0; c < n_columns; ++c) {
        std::uint32_t* order = order_.data() + c * n_;
        std::size_t n_left = begin;
        std::size_t n_right = 0;
        // This is a stable partition: left slots are compacted in place from begin, since the
        // write index never passes the read index. Right slots are buffered and then appended. For
        // example, order [5,2,7] with only 2 going left becomes [2,5,7]. Each flag must be 0 or 1,
        // because it is added as a count.
        for (std::size_t k = begin; k < end; ++k) {
            const std::uint32_t slot = order[k];
            order[n_left] = slot;
            right_[n_right] = slot;
            const std::size_t left = goes_left_by_slot[slot];
            n_left += left;
            n_right += 1 - left;
        }
        std::copy_n(right_.begin(), n_right, order + n_left);
    }
}

}  // namespace vesko
