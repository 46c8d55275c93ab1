/*
 * Groups a censored sample by sorting the escape times and the censored times separately. Each
 * sorted list collapses into runs of equal values, and the two run lists are then merged by time.
 */
#include "stats/grouped_times.hpp"

#include <algorithm>

namespace vesko {
namespace {

// Appends the runs of equal values of the sorted `values` as groups.
void append_runs(const std::vector<double>& values, std::uint8_t escaped, GroupedTimes& groups) {
    for (std::size_t i = 0; i < values.size();) {
        // Runs compare with ==, so times that differ only in the last bit form separate groups.
        std::size_t j = i + 1;
        while (j < values.size() && values[j] == values[i]) ++j;
        groups.time.push_back(values[i]);
        groups.escaped.push_back(escaped);
        groups.count.push_back(j - i);
        i = j;
    }
}

// Reads escaped[i] for every time, so the flags must cover all the times. Counting first lets the
// copy reserve its exact size.
std::vector<double> sorted_times(std::span<const double> times, std::span<const std::uint8_t> escaped,
                                 bool of_escapes) {
    std::vector<double> chosen;
    std::size_t wanted = 0;
    for (std::uint8_t flag : escaped) wanted += (flag != 0) == of_escapes;
    chosen.reserve(wanted);
    for (std::size_t i = 0; i < times.size(); ++i) {
        if ((escaped[i] != 0) == of_escapes) chosen.push_back(times[i]);
    }
    std::sort(chosen.begin(), chosen.end());
    return chosen;
}

}  // namespace

GroupedTimes group_times(std::span<const double> times, std::span<const std::uint8_t> escaped) {
    GroupedTimes escapes;
    GroupedTimes censored;
    // One class at a time, so that a single sorted copy is alive at once.
    append_runs(sorted_times(times, escaped, true), 1, escapes);
    append_runs(sorted_times(times, escaped, false), 0, censored);
    // Merge by time, escapes first at equal times.
    GroupedTimes merged;
    const std::size_t size = escapes.size() + censored.size();
    merged.time.reserve(size);
    merged.escaped.reserve(size);
    merged.count.reserve(size);
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < escapes.size() || j < censored.size()) {
        // The <= puts an escape group before a censored group at the same time. For example,
        // escapes and censorings both at 2.0 give the escape group first.
        const bool take_escape = j == censored.size() || (i < escapes.size() && escapes.time[i] <= censored.time[j]);
        const GroupedTimes& from = take_escape ? escapes : censored;
        const std::size_t k = take_escape ? i++ : j++;
        merged.time.push_back(from.time[k]);
        merged.escaped.push_back(from.escaped[k]);
        merged.count.push_back(from.count[k]);
    }
    // This equals the sum of count, since each time joins exactly one class.
    merged.total = times.size();
    return merged;
}

}  // namespace vesko
