"""A parameter sweep on Dask: the residence time 1/k_off against the barrier
height and the pocket radius, one ensemble per grid point.

By default the sweep runs on a LocalCluster of this machine (its worker
processes share the cores); with --scheduler it runs on an existing Dask
scheduler, for example one started by dask-jobqueue on a batch cluster (see
the README). With --out the table is saved to a Parquet file as points finish,
and a killed sweep started again with the same command resumes where it
stopped. Every point's seed is derived from its own values, so the table is
the same, to the last bit, wherever and in whatever order the points ran.

Run: python examples/cluster_sweep.py [--scheduler ADDRESS] [--out sweep.parquet] [--plot cluster_sweep.png]
"""

from __future__ import annotations

import argparse
import math
import time

import vesko
from vesko_tools.cluster import local_cluster, run_grid

GRID = {
    "barrier": [0.0, 2.0, 4.0, 6.0, 8.0],  # kT
    "r_b": [0.8, 1.0, 1.25],  # pocket radius
}
FIXED = dict(d0=1.0, dt=1e-4, max_steps=20_000_000)


def sweep(client, replicas: int, out: str | None):
    started = time.perf_counter()
    table = run_grid(
        vesko.mean_residence_time,
        GRID,
        fixed=dict(FIXED, replicas=replicas),
        seed=2026,
        executor=client,
        out=out,
        progress=True,
    )
    print(f"{len(table)} points in {time.perf_counter() - started:.1f} s on {describe(client)}\n")
    return table


def describe(client) -> str:
    return f"{len(client.nthreads())} Dask workers at {client.scheduler.address}"


def report(table) -> None:
    print(table.to_string(index=False))
    tau = table.pivot(index="barrier", columns="r_b", values="value")
    print("\n1/k_off by barrier (rows) and pocket radius (columns):")
    print(tau.to_string(float_format=lambda v: f"{v:10.4f}"))
    # Without a barrier the ligand escapes by free diffusion, 1/k_off = r_b^2 / (6 d0);
    # at high barriers ln(1/k_off) grows about linearly with the barrier.
    print()
    for r_b in tau.columns:
        free = r_b * r_b / (6 * FIXED["d0"])
        top = tau.index[-2:]
        slope = (math.log(tau[r_b][top[1]]) - math.log(tau[r_b][top[0]])) / (top[1] - top[0])
        print(
            f"r_b = {r_b}: no barrier {tau[r_b][0.0]:.4f} (free escape {free:.4f}); "
            f"d ln(1/k_off)/d barrier from {top[0]:g} to {top[1]:g} kT = {slope:.2f} per kT"
        )


def plot(table, path: str) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figure, axes = plt.subplots(figsize=(5.5, 4))
    for r_b, rows in table.groupby("r_b"):
        axes.semilogy(rows["barrier"], rows["value"], "o-", label=f"r_b = {r_b}")
    axes.set_xlabel("barrier (kT)")
    axes.set_ylabel("mean residence time 1/k_off")
    axes.set_title("Residence time sweep")
    axes.legend()
    figure.tight_layout()
    figure.savefig(path, dpi=120)
    print(f"\nfigure written to {path}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--scheduler", metavar="ADDRESS", help="address of a running Dask scheduler (tcp://host:8786)")
    parser.add_argument("--workers", type=int, default=None, help="worker processes of the LocalCluster")
    parser.add_argument("--replicas", type=int, default=400, help="replicas per grid point")
    parser.add_argument("--out", metavar="PARQUET", help="save (and resume) the table in this Parquet file")
    parser.add_argument("--plot", metavar="PNG", default="cluster_sweep.png", help="where to draw the figure")
    options = parser.parse_args()

    from distributed import Client

    if options.scheduler:
        with Client(options.scheduler) as client:
            table = sweep(client, options.replicas, options.out)
    else:
        with local_cluster(options.workers) as cluster, Client(cluster) as client:
            table = sweep(client, options.replicas, options.out)
    report(table)
    plot(table, options.plot)


if __name__ == "__main__":
    main()
