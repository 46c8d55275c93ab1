#pragma once
// A censored sample as its distinct (time, escaped) values with their
// multiplicities, in the order the Kaplan-Meier estimate reads them: by time,
// and at equal times the escapes before the censorings (a replica censored at
// t was at risk of every escape at t). Escape times are multiples of the time
// step, so a million replicas hold a few hundred distinct values.

#include <cstdint>
#include <span>
#include <vector>

namespace vesko {

struct GroupedTimes {
    std::vector<double> time;
    std::vector<std::uint8_t> escaped;  // 1 for a group of escapes, 0 for censored replicas
    std::vector<std::uint64_t> count;
    std::uint64_t total = 0;  // the sum of count: the sample size

    std::size_t size() const { return time.size(); }
};

// Groups `times` (with one flag per time; nonzero for an escape). Uses a
// sorted copy of the times, one double per replica.
GroupedTimes group_times(std::span<const double> times, std::span<const std::uint8_t> escaped);

}  // namespace vesko
