#!/usr/bin/env python3
"""Speed of vesko_tools.stats against the simulation that feeds it and against
the earlier scipy-based implementation (kept below as the reference).

For a sample of first-passage times at 4 kT, one run times: the simulation
(vesko_tools.replicas.first_passage_times), residence_time and koff of the
sample (koff from the residence time's result, as a caller reuses it), and
the same interval as the earlier implementation computed it (scipy's paired
bootstrap over per-replica arrays, on a smaller sample when the full one
would take minutes, scaled by size). Then the KS test of uncensored times,
native against scipy.stats.goodness_of_fit. Ratios are printed; the best of
--repeats runs counts.

    python3 benchmarks/bench_stats.py [--replicas N] [--old-replicas M] [--repeats R]
"""

import argparse
import time

import numpy as np

from vesko_tools import replicas, stats
from vesko_tools.stats._survival import koff_from_parts, tail_parts

BARRIER, R_B, D0, DT, MAX_STEPS = 4.0, 1.0, 1.0, 1e-3, 500


def best_time(repeats, call):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


# ---------------------------------------------------------------- the earlier implementation


class _CensoredRate:
    def __init__(self, cap):
        self.cap = cap

    def __call__(self, times, escaped, axis=-1):
        times = np.moveaxis(times, axis, -1)
        escaped = np.moveaxis(escaped, axis, -1)
        return koff_from_parts(tail_parts(times, escaped, self.cap))


def old_interval(sample, n_boot=2000, seed=0):
    """The scipy-based interval of the earlier residence_time (censored case)."""
    from scipy import stats as sps

    n = sample.values.size
    pairs = (np.asarray(sample.values), np.asarray(sample.escaped, dtype=np.float64))
    result = sps.bootstrap(
        pairs,
        _CensoredRate(sample.cap),
        paired=True,
        n_resamples=n_boot,
        batch=max(1, (1 << 20) // n),
        vectorized=True,
        confidence_level=0.95,
        method="percentile",
        rng=np.random.default_rng(seed),
    )
    return result.confidence_interval


def old_ks(values, n_mc=9999, seed=0):
    from scipy import stats as sps

    return sps.goodness_of_fit(
        sps.expon, values, known_params={"loc": 0.0}, statistic="ks", n_mc_samples=n_mc, rng=np.random.default_rng(seed)
    )


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--replicas", type=int, default=10**6)
    parser.add_argument("--old-replicas", type=int, default=10**4)
    parser.add_argument("--ks-times", type=int, default=20_000)
    parser.add_argument("--old-ks-times", type=int, default=2_000)
    parser.add_argument("--repeats", type=int, default=2)
    args = parser.parse_args()

    def simulate(n):
        return replicas.first_passage_times(BARRIER, R_B, D0, DT, MAX_STEPS, n, seed=3)

    sample = simulate(args.replicas)
    censored = 1.0 - float(np.mean(sample.escaped))
    t_sim = best_time(args.repeats, lambda: simulate(args.replicas))
    t_tau = best_time(args.repeats, lambda: stats.residence_time(sample))
    t_both = best_time(args.repeats, lambda: stats.residence_time(sample).koff)
    small = simulate(args.old_replicas)
    t_new_small = best_time(args.repeats, lambda: stats.residence_time(small))
    t_old_small = best_time(1, lambda: old_interval(small))
    print(f"sample: {args.replicas} replicas at {BARRIER} kT, dt={DT}, {MAX_STEPS} steps, {censored:.1%} censored")
    print(f"simulation                          {t_sim:8.3f} s")
    print(f"residence_time (2000 resamples)     {t_tau:8.3f} s   ratio to simulation {t_tau / t_sim:6.2f}")
    print(f"residence_time + koff               {t_both:8.3f} s   ratio to simulation {t_both / t_sim:6.2f}")
    print(
        f"earlier implementation, {args.old_replicas} replicas: {t_old_small:.3f} s; native: {t_new_small:.4f} s; "
        f"speed-up {t_old_small / t_new_small:.0f}x"
    )
    print(
        f"earlier implementation scaled to {args.replicas} replicas: "
        f"{t_old_small * args.replicas / args.old_replicas:.0f} s, "
        f"{t_old_small * args.replicas / args.old_replicas / t_tau:.0f}x the native time"
    )

    rng = np.random.default_rng(1)
    times = rng.exponential(1.0, args.ks_times)
    few = times[: args.old_ks_times]
    t_ks = best_time(args.repeats, lambda: stats.ks_exponential(times))
    t_ks_small = best_time(args.repeats, lambda: stats.ks_exponential(few))
    t_ks_old = best_time(1, lambda: old_ks(few))
    print(f"ks_exponential, {args.ks_times} times, n_mc=9999: {t_ks:.3f} s")
    print(
        f"ks_exponential, {args.old_ks_times} times: native {t_ks_small:.3f} s, earlier {t_ks_old:.3f} s, "
        f"speed-up {t_ks_old / t_ks_small:.1f}x"
    )


if __name__ == "__main__":
    main()
