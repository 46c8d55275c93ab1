/*
 * Draws bootstrap resamples of a grouped sample as per-group counts and reduces each one to a
 * statistic. for_each_resample cuts the output into units of eight resamples; each unit reuses one
 * counts vector, filled by draw_counts and read by the statistic, and the units run on the pool or
 * on the calling thread depending on the byte cap. tail_parts and off_rate turn one counts vector
 * into a Kaplan-Meier area and a tail rate.
 */
#include "stats/resampling.hpp"

#include <algorithm>
#include <vector>

#include "core/interruption.hpp"
#include "ensemble/unit_loop.hpp"
#include "rng/random_stream.hpp"
#include "stats/binomial.hpp"

namespace vesko {
namespace {

// Resamples per unit of pool work: enough to amortise the unit's counts
// vector, few enough to keep both workers busy on small calls.
constexpr std::uint64_t RESAMPLES_PER_UNIT = 8;

// With fewer items than this many per group, the items are drawn one by one
// (a uniform index and a search) instead of one binomial per group.
constexpr std::uint64_t ITEMS_PER_GROUP_FOR_BINOMIALS = 4;

// sums[g] is the number of items in groups 0..g; counts {2, 3, 1} give {2, 5, 6}, so the draw loop
// can find an item's group with upper_bound.
std::vector<std::uint64_t> running_sums(const GroupView& groups) {
    std::vector<std::uint64_t> sums(groups.count.size());
    std::uint64_t total = 0;
    for (std::size_t g = 0; g < sums.size(); ++g) {
        total += groups.count[g];
        sums[g] = total;
    }
    return sums;
}

// Runs statistic(counts) for every resample into out: on the pool when every
// worker's counts vector fits the cap, else on the calling thread (the same
// values either way).
template <class Statistic>
void for_each_resample(const GroupView& groups, std::uint64_t seed, std::uint64_t first, std::span<double> out,
                       WorkerPool& pool, std::uint64_t max_bytes, const Statistic& statistic) {
    const std::vector<std::uint64_t> cumulative = running_sums(groups);
    const std::uint64_t groups_size = groups.count.size();
    auto run_unit = [&](std::uint64_t unit) {
        std::vector<std::uint64_t> counts(groups_size);
        ReplicaCheckpoint checkpoint;
        // The last unit is clamped: with 20 resamples, unit 2 covers only 16..19.
        const std::uint64_t end = std::min<std::uint64_t>(out.size(), (unit + 1) * RESAMPLES_PER_UNIT);
        for (std::uint64_t b = unit * RESAMPLES_PER_UNIT; b < end; ++b) {
            checkpoint();
            draw_counts(groups, cumulative, seed, first + b, counts);
            out[b] = statistic(std::span<const std::uint64_t>(counts));
        }
    };
    // Ceiling division, so a partial last unit still runs.
    const std::uint64_t units = (out.size() + RESAMPLES_PER_UNIT - 1) / RESAMPLES_PER_UNIT;
    const std::uint64_t per_worker = groups_size * sizeof(std::uint64_t);
    // The cap is split among pool.size() + 1 counts vectors. Dividing the cap, rather than
    // multiplying the vector size, cannot overflow.
    if (per_worker > max_bytes / (std::uint64_t{pool.size()} + 1)) {
        for (std::uint64_t unit = 0; unit < units; ++unit) run_unit(unit);
    } else {
        for_each_unit(pool, units, run_unit);
    }
}

}  // namespace

void draw_counts(const GroupView& groups, std::span<const std::uint64_t> cumulative, std::uint64_t seed,
                 std::uint64_t resample, std::span<std::uint64_t> counts) {
    RandomStream stream = item_stream(seed, resample);
    const std::size_t size = counts.size();
    // Binomials pay off only when groups hold several items each on average: 12 items over 3
    // groups use binomials, 11 items are drawn one by one.
    if (groups.total >= ITEMS_PER_GROUP_FOR_BINOMIALS * size) {
        // Conditional binomials: group g takes Binomial(items left, its share
        // of the multiplicities left); the last takes what remains.
        std::uint64_t items_left = groups.total;
        std::uint64_t mass_left = groups.total;
        for (std::size_t g = 0; g < size; ++g) {
            const std::uint64_t mass = groups.count[g];
            std::uint64_t taken = items_left;
            // A group holding all the remaining mass takes every item left without a draw, as the
            // last group does.
            if (g + 1 < size && mass < mass_left) {
                taken = binomial(stream, items_left, static_cast<double>(mass) / static_cast<double>(mass_left));
            }
            counts[g] = taken;
            items_left -= taken;
            // Shrinking the mass keeps each group's probability conditional on the groups already
            // drawn.
            mass_left -= mass;
        }
        return;
    }
    // The counts vector is reused across a unit's resamples, so it must be zeroed here. The
    // binomial path overwrites every entry instead.
    std::fill(counts.begin(), counts.end(), 0);
    for (std::uint64_t i = 0; i < groups.total; ++i) {
        const std::uint64_t item = stream.uniform_index(groups.total);
        // The first running sum above the item names its group: with sums {2, 5, 6}, item 2 falls
        // in group 1.
        const auto at = std::upper_bound(cumulative.begin(), cumulative.end(), item);
        ++counts[static_cast<std::size_t>(at - cumulative.begin())];
    }
}

// Walks the groups in their stored order and skips empty ones. Survival drops only at escaped
// groups, by (at_risk - c) / at_risk: 2 escapes among 10 at risk multiply it by 0.8. Other groups
// only shrink the risk set. Every item later than tail_start adds exposure; only escaped ones add
// escapes.
TailParts tail_parts(const GroupView& groups, std::span<const std::uint64_t> counts, double cap, double tail_start) {
    std::uint64_t at_risk = groups.total;
    double survival = 1.0;
    double area = 0.0;
    double previous = 0.0;
    double escapes = 0.0;
    double exposure = 0.0;
    for (std::size_t g = 0; g < counts.size(); ++g) {
        const std::uint64_t c = counts[g];
        if (c == 0) continue;
        const double t = groups.time[g];
        area += survival * (t - previous);
        previous = t;
        const double weight = static_cast<double>(c);
        if (t > tail_start) exposure += weight * (t - tail_start);
        if (groups.escaped[g] != 0) {
            if (t > tail_start) escapes += weight;
            survival *= static_cast<double>(at_risk - c) / static_cast<double>(at_risk);
        }
        at_risk -= c;
    }
    // The area's last step runs from the latest drawn time to the cap at the final survival.
    area += survival * (cap - previous);
    return TailParts{area, survival, escapes, exposure};
}

double off_rate(const TailParts& parts) {
    // The negated comparison also sends a NaN survival down this branch.
    if (!(parts.survival_at_cap > 0.0)) return 1.0 / parts.restricted_mean;
    if (!(parts.tail_escapes > 0.0)) return 0.0;
    return parts.tail_escapes /
           (parts.tail_escapes * parts.restricted_mean + parts.survival_at_cap * parts.tail_exposure);
}

void resample_off_rates(const GroupView& groups, double cap, double tail_start, std::uint64_t seed, std::uint64_t first,
                        std::span<double> out, WorkerPool& pool, std::uint64_t max_bytes) {
    for_each_resample(groups, seed, first, out, pool, max_bytes, [&](std::span<const std::uint64_t> counts) {
        return off_rate(tail_parts(groups, counts, cap, tail_start));
    });
}

void resample_means(const GroupView& groups, std::uint64_t seed, std::uint64_t first, std::span<double> out,
                    WorkerPool& pool, std::uint64_t max_bytes) {
    const double total = static_cast<double>(groups.total);
    for_each_resample(groups, seed, first, out, pool, max_bytes, [&](std::span<const std::uint64_t> counts) {
        double sum = 0.0;
        // The counts sum to total, so this is the resample's mean time.
        for (std::size_t g = 0; g < counts.size(); ++g) sum += static_cast<double>(counts[g]) * groups.time[g];
        return sum / total;
    });
}

}  // namespace vesko
