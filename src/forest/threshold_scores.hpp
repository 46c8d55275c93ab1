#pragma once
// Split scores of many thresholds of one feature at one node, evaluated in
// vector lanes. Every lane forms the same list-order sums as an explicit
// partition would: a sample on the other side adds -0.0, which leaves a sum's
// bits unchanged. So the scores are identical on every dispatch path.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/isa.hpp"

namespace vesko {

// Buffers reused between calls, so that scoring allocates nothing once they
// have grown to the node size.
struct ScoreScratch {
    std::vector<double> left_x, left_y, right_x, right_y;
    void reserve(std::size_t n_samples);
};

// Scores thresholds[0..count) of a node whose samples, in list order, have the
// entries xs[0..n) and targets ys[0..n). left_counts[j] is the number of
// samples with xs <= thresholds[j]; each must lie strictly between 0 and n.
// scores[j] = var_L * n_L + var_R * n_R with two-pass, list-order variances.
// Runs the lane kernel of the active instruction set.
void score_thresholds(const double* xs, const double* ys, std::size_t n, const double* thresholds,
                      const std::uint64_t* left_counts, std::size_t count, double* scores, ScoreScratch& scratch);

// The same with the kernel of `isa`, which must be supported.
void score_thresholds_on(Isa isa, const double* xs, const double* ys, std::size_t n, const double* thresholds,
                         const std::uint64_t* left_counts, std::size_t count, double* scores, ScoreScratch& scratch);

}  // namespace vesko
