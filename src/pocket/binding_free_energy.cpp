#include <cmath>

#include "core/interruption.hpp"
#include "pocket/binding_free_energy.hpp"

namespace vesko {

// The Boltzmann integral of the well over the ball of radius r_b by the
// trapezoid rule on m + 1 equally spaced radial nodes.
double binding_free_energy(double r_b, double well_depth, double kt, double v0, std::uint64_t n) {
    constexpr double pi = 3.141592653589793;
    const std::uint64_t m = n >= 3 ? n : 2;
    const double h = r_b / static_cast<double>(m);

    const auto node_value = [&](std::uint64_t i) {
        const double r = static_cast<double>(i) * h;
        const double s = r / r_b;
        const double q = (3.0 * s * s - (s + s) * s * s) - 1.0;
        return std::exp(-q * well_depth / kt) * 4.0 * pi * r * r;
    };

    double sum = 0.0;
    sum += 0.5 * node_value(0);
    for (std::uint64_t i = 1; i < m; ++i) {
        if (i % INTERRUPTION_INTERVAL == 0) interruption_point();
        sum += node_value(i);
    }
    sum += 0.5 * node_value(m);
    const double z = (h * sum) / v0;
    return std::log(z) * (-kt);
}

}  // namespace vesko
