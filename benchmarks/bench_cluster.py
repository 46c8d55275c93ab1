"""One large residence-time ensemble on a two-worker Dask LocalCluster against
one direct call of vesko on two threads, for several task counts.

Each worker process computes on one thread (RAYON_NUM_THREADS=1, as
vesko_tools.cluster.local_cluster sets it on a two-core machine), so both
sides use the same two cores. The direct call and the cluster run alternate,
and each ratio compares a cluster run with the direct runs around it, which
keeps a changing load on a shared machine out of the ratio as far as
possible. Few tasks cost little scheduling but balance poorly (first-passage
times vary widely, and a worker that finishes early waits); many tasks balance
well but each costs a round trip to the scheduler. A second table measures that
cost alone with a tiny ensemble.

    python benchmarks/bench_cluster.py             # about two minutes
    python benchmarks/bench_cluster.py --replicas 4000 --tasks 2 8 32
"""

from __future__ import annotations

import argparse
import os
import statistics
import time

os.environ["RAYON_NUM_THREADS"] = "2"  # the direct call's pool: read once, at its first use

import numpy as np

import vesko
from vesko_tools import cluster


def timed(call):
    start = time.perf_counter()
    value = call()
    return time.perf_counter() - start, value


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--barrier", type=float, default=6.0)
    parser.add_argument("--replicas", type=int, default=24000)
    parser.add_argument("--tasks", type=int, nargs="+", default=[2, 8, 32, 256])
    parser.add_argument("--repeat", type=int, default=2, help="cluster runs per task count")
    options = parser.parse_args()

    from distributed import Client

    args = dict(
        barrier=options.barrier, r_b=1.0, d0=1.0, dt=1e-4, max_steps=100_000_000, replicas=options.replicas, seed=2026
    )
    direct_call = lambda: vesko.mean_residence_time(**args)
    print(f"load average before: {os.getloadavg()[0]:.1f} (2 cores; shared machine: expect noise)")

    with cluster.local_cluster(2) as local, Client(local) as client:
        # start both workers' pools and imports before timing
        cluster.ensemble_mean(vesko.mean_residence_time, **dict(args, replicas=64), executor=client, tasks=8)
        direct_time, expected = timed(direct_call)
        print(
            f"\nmean_residence_time, barrier {options.barrier} kT, {options.replicas} replicas: "
            f"direct call on 2 threads {direct_time:.2f} s"
        )
        print(f"{'tasks':>6} {'cluster s':>10} {'direct s':>9} {'paired ratio':>13} {'best/best':>10}  bits")
        direct_times = [direct_time]
        for tasks in options.tasks:
            ratios, cluster_times, same = [], [], True
            for _ in range(options.repeat):
                cluster_time, got = timed(
                    lambda tasks=tasks: cluster.ensemble_mean(
                        vesko.mean_residence_time, **args, executor=client, tasks=tasks
                    )
                )
                after, again = timed(direct_call)
                ratios.append(statistics.mean([direct_times[-1], after]) / cluster_time)
                cluster_times.append(cluster_time)
                direct_times.append(after)
                same = (
                    same and np.float64(got).tobytes() == np.float64(expected).tobytes() == np.float64(again).tobytes()
                )
            print(
                f"{tasks:>6} {min(cluster_times):>10.2f} {min(direct_times):>9.2f} {statistics.median(ratios):>12.2f}x "
                f"{min(direct_times) / min(cluster_times):>9.2f}x  {'same' if same else 'DIFFER'}"
            )
        print(
            "(speed of the cluster relative to the direct call: the median over runs of the direct time around\n"
            " a cluster run over that run's time, and the best direct time over the best cluster time)"
        )

        # What a task costs by itself: a tiny ensemble cut into many pieces.
        print("\nscheduling cost alone: free diffusion, one 10-step replica per task")
        print(f"{'tasks':>6} {'seconds':>8} {'ms per task':>12}")
        for tasks in (16, 64, 256):
            seconds, _ = timed(
                lambda tasks=tasks: cluster.ensemble_mean(
                    vesko.free_diffusion_deff, 1.0, 0.01, 10, tasks, executor=client, tasks=tasks
                )
            )
            print(f"{tasks:>6} {seconds:>8.3f} {1000 * seconds / tasks:>12.2f}")
    print(f"\nload average after: {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
