#!/usr/bin/env python3
"""mean_residence_time throughput against a vectorised numpy peer, in one run.

Counts replica-steps per second: a high barrier keeps every ligand in the
pocket, so every replica takes exactly max_steps steps. Figures:

- per core: vesko on a one-thread pool, per second of CPU time; numpy (one
  thread) per second of CPU time;
- all cores: vesko on the default pool, per second of wall time (the
  speed-up over one thread needs an otherwise idle machine; the parallel
  efficiency, work per CPU second on all threads against one, does not).

vesko is measured through the installed module when it imports (each pool
size in its own process, since RAYON_NUM_THREADS is read once per process),
otherwise through the C++ program bench_pocket_residence, built here.

    python3 benchmarks/bench_pocket.py [--replicas N] [--steps S] [--build-dir DIR]
"""

import argparse
import os
import pathlib
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
REPO = HERE.parent
sys.path.insert(0, str(HERE))

import bench_pocket_numpy  # noqa: E402
from _build import build_benchmark  # noqa: E402

POCKET = dict(barrier=50.0, r_b=1.0, d0=1.0, dt=1e-4)

MODULE_RUN = """
import sys, time, vesko
replicas, steps = int(sys.argv[1]), int(sys.argv[2])
p = {pocket!r}
vesko.mean_residence_time(p["barrier"], p["r_b"], p["d0"], p["dt"], 10, 16, 1)  # the pool exists
cpu, wall = time.process_time(), time.perf_counter()
mean = vesko.mean_residence_time(p["barrier"], p["r_b"], p["d0"], p["dt"], steps, replicas, 1)
cpu, wall = time.process_time() - cpu, time.perf_counter() - wall
assert abs(mean - p["dt"] * steps) <= 1e-9 * p["dt"] * steps, "some replicas escaped"
print(replicas * steps / wall, replicas * steps / cpu)
"""


def module_importable() -> bool:
    return subprocess.run([sys.executable, "-c", "import vesko"], capture_output=True).returncode == 0


def vesko_rates_from_module(replicas, steps, threads):
    env = dict(os.environ)
    if threads is None:
        env.pop("RAYON_NUM_THREADS", None)
    else:
        env["RAYON_NUM_THREADS"] = str(threads)
    out = subprocess.run(
        [sys.executable, "-c", MODULE_RUN.format(pocket=POCKET), str(replicas), str(steps)],
        env=env,
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    wall, cpu = map(float, out.split())
    return wall, cpu


def vesko_rates_from_program(program, replicas, steps, threads):
    out = subprocess.run(
        [str(program), str(replicas), str(steps), str(threads)],
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    _, _, wall, cpu = out.split()
    return float(wall), float(cpu)


def numpy_rate(replicas, steps):
    cpu = time.process_time()
    mean = bench_pocket_numpy.mean_residence_time(
        POCKET["barrier"], POCKET["r_b"], POCKET["d0"], POCKET["dt"], steps, replicas, 1
    )
    cpu = time.process_time() - cpu
    assert abs(mean - POCKET["dt"] * steps) <= 1e-9 * POCKET["dt"] * steps, "some replicas escaped"
    return replicas * steps / cpu


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--replicas", type=int, default=20000)
    parser.add_argument("--steps", type=int, default=1000)
    parser.add_argument("--build-dir", type=pathlib.Path, default=REPO / "build" / "bench-pocket")
    args = parser.parse_args()

    cores = os.cpu_count() or 1
    if module_importable():
        source = "installed module"
        _, one_core = vesko_rates_from_module(args.replicas, args.steps, 1)
        one_thread_wall, _ = vesko_rates_from_module(args.replicas, args.steps, 1)
        all_cores, all_cores_cpu = vesko_rates_from_module(args.replicas, args.steps, None)
    else:
        source = "C++ program bench_pocket_residence (module not importable)"
        program = build_benchmark(args.build_dir, "bench_pocket_residence")
        one_thread_wall, one_core = vesko_rates_from_program(program, args.replicas, args.steps, 1)
        all_cores, all_cores_cpu = vesko_rates_from_program(program, args.replicas, args.steps, cores)
    numpy_core = numpy_rate(args.replicas, args.steps)

    million = 1e6
    print(f"mean_residence_time, {args.replicas} replicas x {args.steps} steps; vesko via {source}")
    print(f"  vesko per core    {one_core / million:8.1f} M replica-steps/s (CPU time, 1 thread)")
    print(f"  vesko all cores   {all_cores / million:8.1f} M replica-steps/s (wall time, {cores} threads)")
    print(f"  numpy per core    {numpy_core / million:8.1f} M replica-steps/s (CPU time)")
    print(f"  ratio per core (vesko / numpy)        {one_core / numpy_core:6.2f}x")
    print(f"  ratio all cores / numpy per core      {all_cores / numpy_core:6.2f}x")
    print(f"  speed-up 1 -> {cores} threads (wall)        {all_cores / one_thread_wall:6.2f}x")
    # Work per CPU second on all threads against one: 1.0 means no parallel
    # overhead; unlike the wall-time speed-up it holds on a busy machine.
    print(f"  parallel efficiency (CPU time)        {all_cores_cpu / one_core:6.2f}")


if __name__ == "__main__":
    main()
