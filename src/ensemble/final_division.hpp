#pragma once
// The final divisions that turn the sum of an ensemble's replica values into
// its mean: their one home, used by the module's means and by the companion
// (vesko_tools.replicas.mean_from_sum), so that both divide alike.

#include <cstdint>

namespace vesko {

// A mean time: the sum over the replicas divided by their number.
inline double mean_time_of_sum(double sum, std::uint64_t replicas) { return sum / static_cast<double>(replicas); }

// A free diffusion coefficient: the mean squared displacement over 6 t.
inline double free_deff_of_sum(double sum, std::uint64_t replicas, std::uint64_t steps, double dt) {
    return (sum / static_cast<double>(replicas)) / ((static_cast<double>(steps) * dt) * 6.0);
}

// A crowded diffusion coefficient, its divisor formed in one piece.
inline double crowded_deff_of_sum(double sum, std::uint64_t replicas, std::uint64_t steps, double dt) {
    return sum / ((dt * static_cast<double>(steps)) * (static_cast<double>(replicas) * 6.0));
}

}  // namespace vesko
