#pragma once
// CONTRACT HEADER (to be completed by the ensemble implementation).

#include <cstdint>

namespace vesko {

// Sum of kernel(i) over i in [start, end) on the process-wide worker pool.
// The grouping is the fixed pairwise tree of midpoint splits (left part
// floor(n/2)) all the way down, so the bits do not depend on the pool size.
// A range of length 0 sums to -0.0. Kernel: double(std::uint64_t index) const,
// may run concurrently for different indices; it calls interruption_point()
// every few thousand steps. A FatalError (or any exception) thrown by a kernel
// stops handing out work and is rethrown here, on the calling thread.
template <class Kernel>
double ensemble_sum(std::uint64_t start, std::uint64_t end, const Kernel& kernel);

}  // namespace vesko
