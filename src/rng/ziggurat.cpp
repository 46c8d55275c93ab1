/*
 * Builds the Ziggurat edges and densities once, at static initialization, from a fixed base edge
 * and ZIGGURAT_R.
 */
#include "rng/ziggurat.hpp"

#include <cmath>

namespace vesko {

namespace {

double gauss_density(double x) { return std::exp(-x * x / 2.0); }

ZigguratTables build_tables() {
    ZigguratTables t{};
    t.x[0] = 3.91075795953709;
    t.x[1] = ZIGGURAT_R;
    const double layer_area = t.x[0] * gauss_density(ZIGGURAT_R);
    // Every layer has the area x[0] * f(R), so x[i] solves x[i-1] * (f(x[i]) - f(x[i-1])) = that
    // area.
    for (std::size_t i = 2; i < ZIGGURAT_LAYERS; ++i)
        t.x[i] = std::sqrt(-2.0 * std::log(layer_area / t.x[i - 1] + gauss_density(t.x[i - 1])));
    t.x[ZIGGURAT_LAYERS] = 0.0;
    for (std::size_t i = 0; i < ZIGGURAT_LAYERS; ++i) t.f[i] = gauss_density(t.x[i]);
    t.f[ZIGGURAT_LAYERS] = 1.0;
    return t;
}

}  // namespace

extern const ZigguratTables ziggurat_tables = build_tables();

}  // namespace vesko
