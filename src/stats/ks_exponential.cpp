#include "stats/ks_exponential.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <span>
#include <vector>

#include "core/interruption.hpp"
#include "ensemble/unit_loop.hpp"
#include "rng/random_stream.hpp"
#include "stats/binomial.hpp"

namespace vesko {
namespace {

// Items (draws times size) per unit of pool work.
constexpr std::uint64_t ITEMS_PER_UNIT = 1 << 16;

// The larger of the two one-sided distances at the k-th order statistic x
// (k from 1) of n: F(x) against the empirical steps (k-1)/n and k/n.
inline double step_distance(double cdf, std::uint64_t k, double n) {
    const double above = static_cast<double>(k) / n - cdf;
    const double below = cdf - static_cast<double>(k - 1) / n;
    return std::max(above, below);
}

// The distance of one null draw, stopping early once it reaches `stop_at`.
double null_distance(std::uint64_t n, std::uint64_t seed, std::uint64_t draw, double stop_at) {
    // First pass: the mean, sum(Z) / n (the order statistics have the same sum).
    RandomStream stream = item_stream(seed, draw);
    double sum = 0.0;
    for (std::uint64_t j = 0; j < n; ++j) {
        if ((j & (INTERRUPTION_INTERVAL - 1)) == 0) interruption_point();
        sum += fast_exponential(stream);
    }
    const double size = static_cast<double>(n);
    const double mean = sum / size;
    // Second pass over the same words: x_k = sum_{j <= k} Z_j / (n - j + 1).
    stream = item_stream(seed, draw);
    double x = 0.0;
    double distance = 0.0;
    for (std::uint64_t k = 1; k <= n; ++k) {
        if ((k & (INTERRUPTION_INTERVAL - 1)) == 0) interruption_point();
        x += fast_exponential(stream) / static_cast<double>(n - k + 1);
        distance = std::max(distance, step_distance(-std::expm1(-x / mean), k, size));
        if (distance >= stop_at) break;
    }
    return distance;
}

// Whether null draw `draw` reaches `threshold`, without computing its
// distance: the distance reaches it at the k-th order statistic exactly when
// x_k / mean lies at or below low[k] = -log(1 - k/n + threshold) or at or
// above high[k] = -log(1 - (k-1)/n - threshold), bounds the same for every
// draw. `exponentials` holds the draw's n deviates between the two passes.
bool null_reaches(std::uint64_t draw, std::uint64_t seed, std::span<const double> low, std::span<const double> high,
                  std::span<double> exponentials) {
    RandomStream stream = item_stream(seed, draw);
    const std::size_t n = exponentials.size();
    double sum = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        if ((j & (INTERRUPTION_INTERVAL - 1)) == 0) interruption_point();
        const double z = fast_exponential(stream);
        exponentials[j] = z;
        sum += z;
    }
    const double mean = sum / static_cast<double>(n);
    double x = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        x += exponentials[j] / static_cast<double>(n - j);
        const double scaled = x / mean;
        if (scaled <= low[j] || scaled >= high[j]) return true;
    }
    return false;
}

}  // namespace

double ks_exponential_distance(std::span<const double> sorted, double mean) {
    const double size = static_cast<double>(sorted.size());
    double distance = 0.0;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        distance = std::max(distance, step_distance(-std::expm1(-sorted[i] / mean), i + 1, size));
    }
    return distance;
}

double ks_exponential_null_distance(std::uint64_t n, std::uint64_t seed, std::uint64_t draw) {
    return null_distance(n, seed, draw, HUGE_VAL);
}

std::uint64_t ks_exponential_exceedances(std::uint64_t n, double threshold, std::uint64_t seed, std::uint64_t first,
                                         std::uint64_t draws, WorkerPool& pool, std::uint64_t max_bytes) {
    const std::uint64_t per_unit = std::max<std::uint64_t>(1, ITEMS_PER_UNIT / std::max<std::uint64_t>(n, 1));
    const std::uint64_t units = (draws + per_unit - 1) / per_unit;
    std::atomic<std::uint64_t> exceedances{0};
    // The bounds tables and one buffer of deviates per worker, when they fit
    // the cap; else each draw is generated twice and its distance computed.
    const std::uint64_t table_bytes = (std::uint64_t{pool.size()} + 3) * n * sizeof(double);
    if (n == 0 || table_bytes / sizeof(double) / n != std::uint64_t{pool.size()} + 3 || table_bytes > max_bytes) {
        for_each_unit(pool, units, [&](std::uint64_t unit) {
            std::uint64_t found = 0;
            const std::uint64_t end = std::min(draws, (unit + 1) * per_unit);
            for (std::uint64_t draw = unit * per_unit; draw < end; ++draw) {
                found += null_distance(n, seed, first + draw, threshold) >= threshold;
            }
            exceedances.fetch_add(found, std::memory_order_relaxed);
        });
        return exceedances.load();
    }
    const double size = static_cast<double>(n);
    std::vector<double> low(n);
    std::vector<double> high(n);
    for (std::uint64_t k = 1; k <= n; ++k) {
        // F(x) <= k/n - threshold and F(x) >= (k-1)/n + threshold, F = 1 - exp(-x).
        const double below = 1.0 - (static_cast<double>(k) / size - threshold);
        const double above = 1.0 - (static_cast<double>(k - 1) / size + threshold);
        low[k - 1] = below >= 1.0 ? -HUGE_VAL : -std::log(below);
        high[k - 1] = above <= 0.0 ? HUGE_VAL : -std::log(above);
    }
    for_each_unit(pool, units, [&](std::uint64_t unit) {
        std::vector<double> exponentials(n);
        std::uint64_t found = 0;
        const std::uint64_t end = std::min(draws, (unit + 1) * per_unit);
        for (std::uint64_t draw = unit * per_unit; draw < end; ++draw) {
            found += null_reaches(first + draw, seed, low, high, exponentials);
        }
        exceedances.fetch_add(found, std::memory_order_relaxed);
    });
    return exceedances.load();
}

}  // namespace vesko
