#pragma once
// The 256-layer Ziggurat tables of the standard normal density.

#include <cstddef>

namespace vesko {

inline constexpr std::size_t ZIGGURAT_LAYERS = 256;
// X[1]: where the tail starts.
inline constexpr double ZIGGURAT_R = 3.654152885361009;

// X[i] (decreasing, X[256] = 0) and F[i] = exp(-X[i]^2 / 2) (F[256] = 1):
// literal doubles in ziggurat_tables.cpp, written by ziggurat_tables.py (which
// states the recurrence), so that the draws do not depend on the platform's
// exp and log.
struct ZigguratTables {
    double x[ZIGGURAT_LAYERS + 1];
    double f[ZIGGURAT_LAYERS + 1];
};

// Hidden: the inline draws read it directly, not through the dynamic symbol table.
extern const ZigguratTables ziggurat_tables __attribute__((visibility("hidden")));

}  // namespace vesko
