#!/usr/bin/env python3
"""Sampling speed of vesko_tools.replicas against the mean it adds up to.

For each observable, one run times the module's mean (vesko.<mean>) and the
per-replica sample of the same arguments (vesko_tools.replicas.<sampler>),
alternately, and reports the ratio of their speeds (mean time / sample time;
1.0 means sampling costs nothing extra, the target is at least 0.9). Also
timed: the range sum without storing values, and a sample with a progress
bar (computed in pieces). The best of --repeats runs counts, to damp the
noise of a shared machine.

    python3 benchmarks/bench_replicas.py [--scale S] [--repeats R]
"""

import argparse
import io
import time

import vesko
from vesko_tools import replicas


def cases(scale: float):
    n = lambda k: max(1, int(k * scale))
    lattice = vesko.cubic_lattice(10.0, 4)
    return {
        "first_passage": (
            vesko.mean_residence_time,
            replicas.first_passage_times,
            (6.0, 1.0, 1.0, 1e-4, 200_000, n(512)),
        ),
        "egress": (
            vesko.tauramd_egress_time,
            replicas.egress_times,
            (6.0, 1.0, 1.0, 1e-4, 2.0, 100, 200_000, n(512)),
        ),
        "free": (vesko.free_diffusion_deff, replicas.free_squared_displacements, (1.0, 0.01, 200, n(100_000))),
        "crowded": (
            vesko.crowded_diffusion_deff,
            replicas.crowded_squared_displacements,
            (1.0, 0.01, 200, n(8_000), 10.0, lattice, 1.0, 1.0),
        ),
    }


def best_times(repeats: int, calls: list) -> list[float]:
    """The best time of each call, the calls taking turns so that they share
    the machine's moods."""
    best = [float("inf")] * len(calls)
    for _ in range(repeats):
        for k, call in enumerate(calls):
            start = time.perf_counter()
            call()
            best[k] = min(best[k], time.perf_counter() - start)
    return best


def quiet_progress(sample, args):
    def call():
        from unittest import mock

        with mock.patch("sys.stderr", io.StringIO()):
            sample(*args, progress=True)

    return call


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--scale", type=float, default=1.0, help="multiplies the replica counts")
    parser.add_argument("--repeats", type=int, default=3)
    options = parser.parse_args()

    print(f"pool: {replicas._native.pool_identity()[1]} threads; best of {options.repeats}; noisy on a shared machine")
    print(f"{'observable':<14} {'mean s':>8} {'sample s':>9} {'ratio':>6} {'sum ratio':>10} {'progress ratio':>15}")
    for name, (mean, sample, args) in cases(options.scale).items():
        import tqdm.auto  # noqa: F401 - imported before timing

        mean(*args)  # warm up the pool and caches
        mean_time, sample_time, sum_time, progress_time = best_times(
            options.repeats,
            [
                lambda mean=mean, args=args: mean(*args),
                lambda sample=sample, args=args: sample(*args),
                lambda mean=mean, args=args: replicas.ensemble_sum(mean, *args),
                quiet_progress(sample, args),
            ],
        )
        print(
            f"{name:<14} {mean_time:8.3f} {sample_time:9.3f} {mean_time / sample_time:6.2f} "
            f"{mean_time / sum_time:10.2f} {mean_time / progress_time:15.2f}"
        )


if __name__ == "__main__":
    main()
