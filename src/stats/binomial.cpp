#include "stats/binomial.hpp"

#include <cmath>

namespace vesko {
namespace {

// Below this mean, inversion (a walk from 0 over the probabilities) is the
// faster method and needs no setup.
constexpr double INVERSION_MEAN = 10.0;

// log(k!) - ((k + 1/2) log(k + 1) - (k + 1) + log(sqrt(2 pi))): the error of
// Stirling's formula, tabulated for small k.
double stirling_correction(std::uint64_t k) {
    static constexpr double table[10] = {
        0.08106146679532726, 0.04134069595540929, 0.02767792568499834, 0.02079067210376509,  0.01664469118982119,
        0.01387612882307075, 0.01189670994589177, 0.01041126526197209, 0.009255462182712733, 0.008330563433362871};
    if (k < 10) return table[k];
    const double next = static_cast<double>(k) + 1.0;
    const double inverse_square = 1.0 / (next * next);
    return (1.0 / 12.0 - (1.0 / 360.0 - 1.0 / 1260.0 * inverse_square) * inverse_square) / next;
}

std::uint64_t binomial_inversion(RandomStream& stream, std::uint64_t trials, double p) {
    const double q = 1.0 - p;
    const double ratio = p / q;
    const double scaled = (static_cast<double>(trials) + 1.0) * ratio;
    for (;;) {
        double probability = std::pow(q, static_cast<double>(trials));
        double u = uniform_unit(stream);
        std::uint64_t k = 0;
        while (u > probability) {
            u -= probability;
            ++k;
            // Rounding can leave u above the whole mass: draw again.
            if (k > trials) break;
            probability *= scaled / static_cast<double>(k) - ratio;
        }
        if (k <= trials) return k;
    }
}

// W. Hormann, "The generation of binomial random variates", J. Statist.
// Comput. Simul. 46 (1993), algorithm BTRD, for trials * p >= 10, p <= 1/2.
std::uint64_t binomial_btrd(RandomStream& stream, std::uint64_t trials, double p) {
    const double n = static_cast<double>(trials);
    const double q = 1.0 - p;
    const double spread = std::sqrt(n * p * q);
    const double b = 1.15 + 2.53 * spread;
    const double a = -0.0873 + 0.0248 * b + 0.01 * p;
    const double c = n * p + 0.5;
    const double alpha = (2.83 + 5.1 / b) * spread;
    const double v_r = 0.92 - 4.2 / b;
    const double u_r_v_r = 0.86 * v_r;
    const double mode = std::floor((n + 1.0) * p);
    const double ratio = p / q;
    const double scaled = (n + 1.0) * ratio;
    const double variance = n * p * q;
    const std::uint64_t m = static_cast<std::uint64_t>(mode);
    for (;;) {
        double v = uniform_unit(stream);
        double u;
        if (v <= u_r_v_r) {
            u = v / v_r - 0.43;
            return static_cast<std::uint64_t>(std::floor((2.0 * a / (0.5 - std::fabs(u)) + b) * u + c));
        }
        if (v >= v_r) {
            u = uniform_unit(stream) - 0.5;
        } else {
            u = v / v_r - 0.93;
            u = std::copysign(0.5, u) - u;
            v = uniform_unit(stream) * v_r;
        }
        const double us = 0.5 - std::fabs(u);
        const double kf = std::floor((2.0 * a / us + b) * u + c);
        if (kf < 0.0 || kf > n) continue;
        const std::uint64_t k = static_cast<std::uint64_t>(kf);
        v = v * alpha / (a / (us * us) + b);
        const double km = std::fabs(kf - mode);
        if (km <= 15.0) {
            // f(k) / f(m) by the recursion of the probabilities.
            double f = 1.0;
            if (m < k) {
                for (std::uint64_t i = m + 1; i <= k; ++i) f *= scaled / static_cast<double>(i) - ratio;
            } else if (m > k) {
                for (std::uint64_t i = k + 1; i <= m; ++i) v *= scaled / static_cast<double>(i) - ratio;
            }
            if (v <= f) return k;
            continue;
        }
        // Squeeze on the logarithm, then the exact test.
        v = std::log(v);
        const double rho = (km / variance) * (((km / 3.0 + 0.625) * km + 1.0 / 6.0) / variance + 0.5);
        const double t = -km * km / (2.0 * variance);
        if (v < t - rho) return k;
        if (v > t + rho) continue;
        const double nm = n - mode + 1.0;
        const double h = (mode + 0.5) * std::log((mode + 1.0) / (ratio * nm)) + stirling_correction(m) +
                         stirling_correction(trials - m);
        const double nk = n - kf + 1.0;
        if (v <= h + (n + 1.0) * std::log(nm / nk) + (kf + 0.5) * std::log(nk * ratio / (kf + 1.0)) -
                     stirling_correction(k) - stirling_correction(trials - k)) {
            return k;
        }
    }
}

}  // namespace

double standard_exponential(RandomStream& stream) { return -std::log1p(-uniform_unit(stream)); }

namespace {

// The right edge of the base layer and the common area of every layer.
constexpr double EXPONENTIAL_TAIL_START = 7.69711747013104972;
constexpr double EXPONENTIAL_LAYER_AREA = 3.949659822581572e-3;
constexpr double TWO_53 = 9007199254740992.0;

}  // namespace

ExponentialZiggurat::ExponentialZiggurat() {
    double x = EXPONENTIAL_TAIL_START;
    const double q = EXPONENTIAL_LAYER_AREA / std::exp(-x);
    // Layer 0 is the base strip with the tail beyond x_R: it accepts j with
    // j * (q / 2^53) below x_R, the strip's share of the area.
    edge[0] = static_cast<std::uint64_t>((x / q) * TWO_53);
    edge[1] = 0;
    x_scale[0] = q / TWO_53;
    x_scale[255] = x / TWO_53;
    density[0] = 1.0;
    density[255] = std::exp(-x);
    double previous = x;
    for (int i = 254; i >= 1; --i) {
        x = -std::log(EXPONENTIAL_LAYER_AREA / x + std::exp(-x));
        edge[i + 1] = static_cast<std::uint64_t>((x / previous) * TWO_53);
        previous = x;
        density[i] = std::exp(-x);
        x_scale[i] = x / TWO_53;
    }
}

const ExponentialZiggurat exponential_ziggurat;

double exponential_outside_box(RandomStream& stream, std::uint64_t bits) {
    const ExponentialZiggurat& z = exponential_ziggurat;
    for (;;) {
        const std::size_t layer = bits & 0xFF;
        const std::uint64_t j = bits >> 11;
        if (j < z.edge[layer]) return static_cast<double>(j) * z.x_scale[layer];
        if (layer == 0) return EXPONENTIAL_TAIL_START - std::log1p(-uniform_unit(stream));  // the tail, memoryless
        const double x = static_cast<double>(j) * z.x_scale[layer];
        if (z.density[layer] + uniform_unit(stream) * (z.density[layer - 1] - z.density[layer]) < std::exp(-x)) {
            return x;
        }
        bits = stream.next_u64();
    }
}

std::uint64_t binomial(RandomStream& stream, std::uint64_t trials, double p) {
    if (trials == 0 || p <= 0.0) return 0;
    if (p >= 1.0) return trials;
    if (p > 0.5) return trials - binomial(stream, trials, 1.0 - p);
    if (static_cast<double>(trials) * p < INVERSION_MEAN) return binomial_inversion(stream, trials, p);
    return binomial_btrd(stream, trials, p);
}

}  // namespace vesko
