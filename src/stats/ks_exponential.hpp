#pragma once
// The Kolmogorov-Smirnov distance from an exponential whose mean is fitted to
// the sample, and its null distribution by parametric bootstrap. The distance
// of a fitted exponential does not depend on the true mean, so the null draws
// are unit exponentials; each draw is generated already sorted (Renyi's
// representation of exponential order statistics), so no draw is sorted or
// stored.

#include <cstdint>
#include <span>

#include "ensemble/worker_pool.hpp"

namespace vesko {

// max over k of max(k/n - F(x_k), F(x_k) - (k-1)/n), F(x) = 1 - exp(-x / mean),
// for the sorted sample x_1 <= ... <= x_n.
double ks_exponential_distance(std::span<const double> sorted, double mean);

// How many of the null samples first .. first + draws - 1 of size n (draw j
// from item_stream(seed, j)) have a distance at least `threshold`. Tables of
// n doubles per worker are used when they fit max_bytes; else each draw is
// generated twice in constant memory.
std::uint64_t ks_exponential_exceedances(std::uint64_t n, double threshold, std::uint64_t seed, std::uint64_t first,
                                         std::uint64_t draws, WorkerPool& pool, std::uint64_t max_bytes);

// The distance of null draw j (for tests and for the exceedance count).
double ks_exponential_null_distance(std::uint64_t n, std::uint64_t seed, std::uint64_t draw);

}  // namespace vesko
