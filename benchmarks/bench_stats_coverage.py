#!/usr/bin/env python3
"""Coverage and bias of the censored residence time on vesko's own samples.

For each (replicas, censored share) the pocket at --barrier kT is sampled
--samples times with a cap that leaves that share bound, and the 95 %
interval of vesko_tools.stats.residence_time is checked against the long-run
mean of --truth-replicas uncensored replicas. Prints the coverage, the mean
relative bias of the estimate, how many samples warned, and how many had an
infinite upper bound.

    python3 benchmarks/bench_stats_coverage.py [--samples S] [--barrier B]
"""

import argparse
import math
import warnings

import numpy as np

from vesko_tools import replicas, stats

R_B, D0, DT = 1.0, 1.0, 2e-3


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--samples", type=int, default=200)
    parser.add_argument("--barrier", type=float, default=4.0)
    parser.add_argument("--truth-replicas", type=int, default=200_000)
    parser.add_argument("--n-boot", type=int, default=1000)
    args = parser.parse_args()

    long_run = replicas.first_passage_times(args.barrier, R_B, D0, DT, 10**8, args.truth_replicas, seed=1)
    assert long_run.escaped.all()
    truth = float(np.mean(long_run.values))
    ordered = np.sort(long_run.values)
    print(f"{args.barrier} kT, dt={DT}: long-run mean {truth:.4f} from {args.truth_replicas} replicas")
    print(f"{'replicas':>8} {'censored':>8} {'coverage':>8} {'bias':>8} {'warned':>7} {'inf high':>8}")
    first = 0
    for n, share in [(200, 0.3), (200, 0.5), (200, 0.7), (2000, 0.3), (2000, 0.5), (2000, 0.7), (2000, 0.001)]:
        cap_time = ordered[min(len(ordered) - 1, int((1.0 - share) * len(ordered)))]
        steps = max(1, round(cap_time / DT))
        covered = warned = unbounded = 0
        errors = []
        for s in range(args.samples):
            sample = replicas.first_passage_times(args.barrier, R_B, D0, DT, steps, n, seed=2, first=first)
            first += n
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always", stats.CensoringWarning)
                tau = stats.residence_time(sample, seed=s, n_boot=args.n_boot)
            warned += bool(caught)
            unbounded += math.isinf(tau.high)
            covered += tau.low <= truth <= tau.high
            errors.append(tau.value / truth - 1.0)
        print(f"{n:8d} {share:8.1%} {covered / args.samples:8.3f} {np.mean(errors):+8.2%} {warned:7d} {unbounded:8d}")


if __name__ == "__main__":
    main()
