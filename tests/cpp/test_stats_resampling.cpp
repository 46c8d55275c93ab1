// Binomial draws, resampling by counts and the exponential KS distance.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "check.hpp"
#include "ensemble/worker_pool.hpp"
#include "rng/random_stream.hpp"
#include "stats/binomial.hpp"
#include "stats/grouped_times.hpp"
#include "stats/ks_exponential.hpp"
#include "stats/resampling.hpp"

using namespace vesko;

namespace {

// log of the binomial probability of k in n trials at p.
double log_pmf(std::uint64_t k, std::uint64_t n, double p) {
    // Computes log C(n, k) through lgamma of n + 1, k + 1 and n - k + 1, then adds k log p and (n
    // - k) log(1 - p). log1p keeps the last term accurate for small p. For n = 1, k = 1, p = 0.5
    // the result is log 0.5, about -0.693. At p of 0 or 1 the log terms are infinite, and the
    // callers here pass only p strictly between.
    const double nd = static_cast<double>(n);
    const double kd = static_cast<double>(k);
    return std::lgamma(nd + 1.0) - std::lgamma(kd + 1.0) - std::lgamma(nd - kd + 1.0) + kd * std::log(p) +
           (nd - kd) * std::log1p(-p);
}

// Pearson's chi-square of `draws` binomial draws against the exact law, over
// the cells holding at least 5 expected draws (the rest pooled into one).
double chi_square(std::uint64_t n, double p, std::uint64_t draws, std::uint64_t* cells) {
    // The seed mixes n and p so each case gets its own stream: n = 20, p = 0.1 gives 20 * 7919 +
    // 100000 = 258380.
    RandomStream stream = RandomStream::from_seed(n * 7919 + static_cast<std::uint64_t>(p * 1e6));
    std::vector<std::uint64_t> seen(n + 1);
    for (std::uint64_t i = 0; i < draws; ++i) {
        const std::uint64_t k = binomial(stream, n, p);
        CHECK(k <= n);
        // The guard keeps an out-of-range k from indexing past seen, while the CHECK above still
        // records the failure.
        if (k <= n) ++seen[k];
    }
    double statistic = 0.0;
    double pooled_expected = 0.0;
    double pooled_seen = 0.0;
    *cells = 0;
    for (std::uint64_t k = 0; k <= n; ++k) {
        // The expected count of k is draws times the exact probability, taken back from its log.
        const double expected = static_cast<double>(draws) * std::exp(log_pmf(k, n, p));
        // Cells expecting at least 5 draws each add their own Pearson term, and the rest
        // accumulate into one pooled cell. *cells counts the terms, the pooled one included.
        if (expected >= 5.0) {
            const double d = static_cast<double>(seen[k]) - expected;
            statistic += d * d / expected;
            ++*cells;
        } else {
            pooled_expected += expected;
            pooled_seen += static_cast<double>(seen[k]);
        }
    }
    // The pooled cell is added only when some cell fell below 5, so it never divides by zero.
    if (pooled_expected > 0.0) {
        const double d = pooled_seen - pooled_expected;
        statistic += d * d / pooled_expected;
        ++*cells;
    }
    return statistic;
}

}  // namespace

TEST_CASE("binomial draws follow the binomial law, by inversion and by rejection") {
    const struct {
        std::uint64_t n;
        double p;
    } cases[] = {{1, 0.5}, {20, 0.1}, {30, 0.3}, {100, 0.2}, {1000, 0.5}, {5000, 0.9}, {100000, 0.003}, {100000, 0.5}};
    for (const auto& c : cases) {
        std::uint64_t cells = 0;
        // Each case draws 200000 binomials. The cases run from n = 1 up to n = 100000 so that both
        // sampling methods named by the test are exercised.
        const double statistic = chi_square(c.n, c.p, 200000, &cells);
        // Mean cells - 1, deviation sqrt(2 (cells - 1)): six deviations.
        const double dof = static_cast<double>(cells) - 1.0;
        // A chi-square with dof degrees of freedom has mean dof and deviation sqrt(2 dof), and the
        // bound adds 10 on top. With 11 cells, dof is 10 and the bound is 10 + 6 * 4.47 + 10,
        // about 46.8.
        CHECK(statistic < dof + 6.0 * std::sqrt(2.0 * dof) + 10.0);
    }
    RandomStream stream = RandomStream::from_seed(1);
    // Degenerate inputs give exact results: zero trials give 0, p = 0 gives 0 and p = 1 gives all
    // n.
    CHECK_EQ(binomial(stream, 0, 0.5), 0u);
    CHECK_EQ(binomial(stream, 10, 0.0), 0u);
    CHECK_EQ(binomial(stream, 10, 1.0), 10u);
}

TEST_CASE("ziggurat exponentials follow the exponential law") {
    RandomStream stream = RandomStream::from_seed(12);
    const std::size_t n = 1000000;
    std::vector<double> draws(n);
    double sum = 0.0;
    double squares = 0.0;
    for (double& x : draws) {
        // Every draw must be non-negative. The sums feed the moment checks, since an exponential
        // of rate 1 has mean 1 and mean square 2.
        x = fast_exponential(stream);
        CHECK(x >= 0.0);
        sum += x;
        squares += x * x;
    }
    const double mean = sum / n;
    CHECK(std::fabs(mean - 1.0) < 5e-3);
    CHECK(std::fabs(squares / n - 2.0) < 3e-2);
    // Sorting gives the order statistics the KS distance needs.
    std::sort(draws.begin(), draws.end());
    double distance = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        // This is the exponential CDF 1 - exp(-x), computed with expm1 to stay accurate for small
        // x.
        const double f = -std::expm1(-draws[i]);
        // At each sorted draw, the distance takes the empirical step above the CDF, (i + 1) / n -
        // F, and the CDF above the step below, F - i / n.
        distance = std::fmax(distance, std::fmax((i + 1.0) / n - f, f - static_cast<double>(i) / n));
    }
    // For n = 1000000 the bound is about 0.00195. Also, P(X > 7.7) is about 4.5e-4, so a million
    // draws expect roughly 450 beyond it and the maximum check passes with near certainty.
    CHECK(distance < 1.95 / std::sqrt(static_cast<double>(n)));  // the 0.1 % point
    // Draws past the base layer's edge come from the tail.
    CHECK(draws.back() > 7.7);
}

TEST_CASE("grouping sorts by time with escapes before censorings") {
    // Both 1.0 items escaped; 2.0 has one escape and one censoring; 3.0 has one escape and two
    // censorings. So 7 items fall into 5 (time, flag) groups.
    const std::vector<double> times = {3.0, 1.0, 3.0, 2.0, 1.0, 3.0, 2.0};
    const std::vector<std::uint8_t> escaped = {0, 1, 1, 1, 1, 0, 0};
    const GroupedTimes g = group_times(times, escaped);
    CHECK_EQ(g.size(), 5u);
    CHECK_EQ(g.total, 7u);
    const double want_time[] = {1.0, 2.0, 2.0, 3.0, 3.0};
    const std::uint8_t want_escaped[] = {1, 1, 0, 1, 0};
    const std::uint64_t want_count[] = {2, 1, 1, 1, 2};
    // The i < 5 guard keeps the loop inside the expected arrays even if g.size() is wrong, a case
    // the size check above reports.
    for (std::size_t i = 0; i < g.size() && i < 5; ++i) {
        CHECK_EQ(g.time[i], want_time[i]);
        CHECK_EQ(g.escaped[i], want_escaped[i]);
        CHECK_EQ(g.count[i], want_count[i]);
    }
}

TEST_CASE("counts of a resample add up to the sample size, on either path") {
    // 2 groups of 500 items each draw binomials; 300 groups of 1 draw items.
    for (std::uint64_t groups_size : {2u, 300u}) {
        std::vector<double> time(groups_size);
        std::vector<std::uint8_t> escaped(groups_size, 1);
        // Two groups of 500 give a total of 1000; 300 groups of 1 give 300.
        std::vector<std::uint64_t> count(groups_size, groups_size == 2 ? 500 : 1);
        std::vector<std::uint64_t> cumulative(groups_size);
        std::uint64_t total = 0;
        for (std::size_t g = 0; g < groups_size; ++g) {
            time[g] = static_cast<double>(g);
            total += count[g];
            // cumulative holds running totals, {500, 1000} for two groups.
            cumulative[g] = total;
        }
        const GroupView view{time, escaped, count, total};
        std::vector<double> mean_count(groups_size);
        std::vector<std::uint64_t> counts(groups_size);
        // Every one of the 2000 resamples must hand out exactly total items, and mean_count
        // averages each group's count over them.
        for (std::uint64_t b = 0; b < 2000; ++b) {
            draw_counts(view, cumulative, 9, b, counts);
            std::uint64_t sum = 0;
            for (std::size_t g = 0; g < groups_size; ++g) {
                sum += counts[g];
                mean_count[g] += static_cast<double>(counts[g]) / 2000.0;
            }
            CHECK_EQ(sum, total);
        }
        for (std::size_t g = 0; g < groups_size; ++g) {
            // Each group's average must lie within 10% of its own count plus 0.1: within 50.1 of
            // 500, or within 0.2 of 1.
            CHECK(std::fabs(mean_count[g] - static_cast<double>(count[g])) < 0.1 * static_cast<double>(count[g]) + 0.1);
        }
    }
}

TEST_CASE("tail parts of a sample by hand") {
    // Window (4, 6]: five escapes over 14 time units at risk; 4 of 12 bound.
    const std::vector<double> times = {1.0, 2.0, 3.0, 4.5, 5.0, 5.2, 5.5, 5.8, 6.0, 6.0, 6.0, 6.0};
    const std::vector<std::uint8_t> escaped = {1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0};
    const GroupedTimes g = group_times(times, escaped);
    const GroupView view{g.time, g.escaped, g.count, g.total};
    // The times sum to 56 over 12 items, giving the restricted mean. Survival at 6 is the 4
    // censored items of 12. Exposure over (4, 6] adds each item's time there: 0.5 + 1 + 1.2 + 1.5
    // + 1.8 + 4 * 2 = 14, with escapes at 4.5, 5, 5.2, 5.5 and 5.8.
    const TailParts parts = tail_parts(view, g.count, 6.0, 4.0);
    CHECK(std::fabs(parts.restricted_mean - 56.0 / 12.0) < 1e-14);
    CHECK(std::fabs(parts.survival_at_cap - 1.0 / 3.0) < 1e-15);
    CHECK_EQ(parts.tail_escapes, 5.0);
    CHECK(std::fabs(parts.tail_exposure - 14.0) < 1e-14);
    // The expected rate is 1 / (restricted mean + survival_at_cap * tail_exposure / tail_escapes),
    // where (1/3) * 14 / 5 = 14/15.
    CHECK(std::fabs(off_rate(parts) - 1.0 / (56.0 / 12.0 + 14.0 / 15.0)) < 1e-15);
}

TEST_CASE("resampled statistics have the same bits on any pool") {
    std::vector<double> times;
    std::vector<std::uint8_t> escaped;
    RandomStream stream = RandomStream::from_seed(4);
    for (int i = 0; i < 3000; ++i) {
        // Rounding down to hundredths makes times tie and form groups, and the cut at 1.5 censors.
        // For example, 0.1234 becomes an escape at 0.12, and 2.3 becomes a censoring at 1.5.
        const double t = std::floor(standard_exponential(stream) * 100.0) / 100.0;
        times.push_back(std::fmin(t, 1.5));
        escaped.push_back(t < 1.5);
    }
    const GroupedTimes g = group_times(times, escaped);
    const GroupView view{g.time, g.escaped, g.count, g.total};
    std::vector<double> reference(301);
    std::vector<double> means(301);
    WorkerPool single(1);
    // The single-worker run gives the reference bits for all 301 resamples of both statistics.
    resample_off_rates(view, 1.5, 1.0, 5, 0, reference, single, 1 << 30);
    resample_means(view, 5, 0, means, single, 1 << 30);
    // Two and three workers must reproduce those bits exactly, so no resample may depend on how
    // the work is split.
    for (unsigned threads : {2u, 3u}) {
        WorkerPool pool(threads);
        std::vector<double> rates(301);
        resample_off_rates(view, 1.5, 1.0, 5, 0, rates, pool, 1 << 30);
        for (std::size_t b = 0; b < rates.size(); ++b) CHECK_BITS(rates[b], reference[b]);
        // A cap too small for the workers' counts runs on the calling thread.
        resample_off_rates(view, 1.5, 1.0, 5, 0, rates, pool, 64);
        for (std::size_t b = 0; b < rates.size(); ++b) CHECK_BITS(rates[b], reference[b]);
        // A later range continues the same resamples.
        std::vector<double> tail(101);
        resample_means(view, 5, 200, tail, pool, 1 << 30);
        // Resamples 200 to 300 computed alone must equal entries 200 to 300 of the full run, so
        // each resample depends on its index, not on where a range starts.
        for (std::size_t b = 0; b < tail.size(); ++b) CHECK_BITS(tail[b], means[200 + b]);
    }
}

TEST_CASE("KS distance by hand and null draws on any pool") {
    // Sorted {1, 2, 3} with mean 2: F = 1 - exp(-x / 2).
    const std::vector<double> sorted = {1.0, 2.0, 3.0};
    double want = 0.0;
    for (int k = 1; k <= 3; ++k) {
        const double f = 1.0 - std::exp(-sorted[k - 1] / 2.0);
        want = std::fmax(want, std::fmax(k / 3.0 - f, f - (k - 1) / 3.0));
    }
    // At k = 1, F = 1 - e^-0.5, about 0.393, and F - 0 is the largest gap of the three points, so
    // want is about 0.393.
    CHECK(std::fabs(ks_exponential_distance(sorted, 2.0) - want) < 1e-15);
    WorkerPool single(1);
    WorkerPool pair(2);
    std::uint64_t below = 0;
    // below counts null draws whose distance is strictly under 0.1, so the exceedance counts must
    // cover the draws at or above 0.1.
    for (std::uint64_t j = 0; j < 200; ++j) below += ks_exponential_null_distance(50, 3, j) < 0.1;
    // With tables of bounds, and in constant memory (a cap of 8 bytes).
    for (std::uint64_t cap : {std::uint64_t{1} << 30, std::uint64_t{8}}) {
        CHECK_EQ(ks_exponential_exceedances(50, 0.1, 3, 0, 200, single, cap), 200 - below);
        CHECK_EQ(ks_exponential_exceedances(50, 0.1, 3, 0, 200, pair, cap), 200 - below);
        // Splitting the 200 draws at 120 must give the same total, so a start index selects the
        // same draws as the full run.
        CHECK_EQ(ks_exponential_exceedances(50, 0.1, 3, 0, 120, pair, cap) +
                     ks_exponential_exceedances(50, 0.1, 3, 120, 80, pair, cap),
                 200 - below);
    }
}

CHECK_MAIN()
