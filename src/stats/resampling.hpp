#pragma once
// Bootstrap resamples of a grouped sample, each drawn as a vector of
// multinomial counts over the distinct values and read in one pass. Resample
// b draws from item_stream(seed, b), so its statistic does not depend on the
// pool or on how resamples are batched.

#include <cstdint>
#include <span>

#include "ensemble/worker_pool.hpp"

namespace vesko {

// A grouped sample as the resampling reads it (see grouped_times.hpp for the
// order of the groups).
struct GroupView {
    std::span<const double> time;
    std::span<const std::uint8_t> escaped;
    std::span<const std::uint64_t> count;
    std::uint64_t total;  // sum of count
};

// The pieces of the residence-time estimate for counts over the groups.
struct TailParts {
    double restricted_mean;  // Kaplan-Meier area up to the cap
    double survival_at_cap;
    double tail_escapes;   // escapes later than the window start
    double tail_exposure;  // time at risk later than the window start
};

// The pieces for the counts `counts` (one per group; their sum is `total`).
TailParts tail_parts(const GroupView& groups, std::span<const std::uint64_t> counts, double cap, double tail_start);

// The off-rate of the pieces: escapes / (escapes * area + survival * exposure),
// 0 when survivors remain and the window saw no escape, 1 / area when none
// survives. Finite wherever the residence time is not, so that bootstrap
// quantiles are exact.
double off_rate(const TailParts& parts);

// out[b] = the off-rate of resample first + b, for b < out.size(). The
// workers' counts vectors stay within max_bytes (the resamples run on the
// calling thread alone when they would not).
void resample_off_rates(const GroupView& groups, double cap, double tail_start, std::uint64_t seed, std::uint64_t first,
                        std::span<double> out, WorkerPool& pool, std::uint64_t max_bytes);

// out[b] = the mean of resample first + b.
void resample_means(const GroupView& groups, std::uint64_t seed, std::uint64_t first, std::span<double> out,
                    WorkerPool& pool, std::uint64_t max_bytes);

// Counts of one resample: the multinomial of `total` items over the groups'
// multiplicities, into `counts`; `cumulative` holds the running sums of the
// multiplicities (used when there are so many groups that drawing items one
// by one is cheaper).
void draw_counts(const GroupView& groups, std::span<const std::uint64_t> cumulative, std::uint64_t seed,
                 std::uint64_t resample, std::span<std::uint64_t> counts);

}  // namespace vesko
