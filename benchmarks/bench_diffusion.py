"""Throughput of the diffusion observables beside vectorised numpy versions.

Free diffusion: replica-steps per second per core, vesko against numpy
drawing the noise of all replicas and many steps at once. Crowded diffusion among lattice crowders
at volume fraction 0.3: vesko (which finds near crowders with a cell list)
against numpy scanning every crowder for every replica at every step. The
plain scan against the cell list inside vesko, on identical bits, is measured
by the C++ program bench_diffusion_crowded.

The worker pool is limited to one thread (RAYON_NUM_THREADS=1, set before the
import unless already set) so that the figures are per core; numpy runs on
one core too. Rates are per CPU second of the process.

    python benchmarks/bench_diffusion.py [--seconds 1.0]
"""

import argparse
import math
import os
import time

os.environ.setdefault("RAYON_NUM_THREADS", "1")

import numpy as np  # noqa: E402

import vesko  # noqa: E402

PHI = 0.3
SIGMA = 1.0
WCA_CUTOFF_FACTOR = 1.122462048309373


def timed(seconds, run):
    """Calls run() until `seconds` of CPU time have passed; returns (calls per
    CPU second, last result). CPU time of the process, so that other work on
    the machine does not count."""
    start = time.process_time()
    calls = 0
    result = None
    while True:
        result = run()
        calls += 1
        elapsed = time.process_time() - start
        if elapsed >= seconds:
            return calls / elapsed, result


def numpy_free(d0, dt, steps, replicas, rng):
    """The noise of many steps drawn at once and summed per replica."""
    amplitude = math.sqrt((d0 + d0) * dt)
    position = np.zeros((replicas, 3))
    block = max(1, (1 << 20) // (replicas * 3))
    for first in range(0, steps, block):
        count = min(block, steps - first)
        position += (rng.standard_normal((count, replicas, 3)) * amplitude).sum(axis=0)
    msd = np.mean(np.sum(position * position, axis=1))
    return msd / (steps * dt * 6.0)


def numpy_crowded(d0, dt, steps, replicas, box_l, crowders, sigma, eps, rng):
    """Plain scan: every replica against every crowder at every step."""
    m = d0 * dt
    amplitude = math.sqrt((d0 + d0) * dt)
    rc = WCA_CUTOFF_FACTOR * sigma
    rc2 = rc * rc
    s2 = sigma * sigma
    e24 = eps * 24.0
    position = np.zeros((replicas, 3))
    for _ in range(steps):
        d = position[:, None, :] - crowders[None, :, :]
        d -= np.round(d / box_l) * box_l  # ties go to even here; exact halves do not occur
        r2 = np.sum(d * d, axis=2)
        inside = (r2 < rc2) & (r2 > 0.0)
        safe_r2 = np.where(inside, r2, 1.0)
        s = s2 / safe_r2
        s3 = s * s * s
        f = np.where(inside, ((s3 + s3) * s3 - s3) * e24 / safe_r2, 0.0)
        position += np.sum(d * f[:, :, None], axis=1) * m + rng.normal(0.0, amplitude, size=(replicas, 3))
    msd = np.mean(np.sum(position * position, axis=1))
    return msd / (steps * dt * 6.0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=1.0, help="time spent on each measurement")
    args = parser.parse_args()
    rng = np.random.default_rng(1)

    print(f"worker threads: {os.environ['RAYON_NUM_THREADS']}")
    steps, replicas = 1000, 2000
    vesko_rate, vesko_d = timed(args.seconds, lambda: vesko.free_diffusion_deff(1.0, 0.01, steps, replicas, 0))
    numpy_rate, numpy_d = timed(args.seconds, lambda: numpy_free(1.0, 0.01, steps, replicas, rng))
    vesko_free = vesko_rate * steps * replicas
    numpy_free_rate = numpy_rate * steps * replicas
    print("free diffusion, replica-steps/s per core")
    print(
        f"  vesko {vesko_free / 1e6:8.1f} M   numpy {numpy_free_rate / 1e6:8.1f} M   "
        f"ratio {vesko_free / numpy_free_rate:5.1f}   (D_eff {vesko_d:.3f} / {numpy_d:.3f})"
    )

    print(f"crowded diffusion, lattice crowders at phi {PHI}, replica-steps/s per core")
    print(f"  {'crowders':>9} {'vesko (cells)':>14} {'numpy (scan)':>14} {'ratio':>8}")
    for n in (4, 10, 31):
        count = n**3
        box_l = (count * math.pi / 6.0 * SIGMA**3 / PHI) ** (1.0 / 3.0)
        lattice = vesko.cubic_lattice(box_l, n)
        crowders = np.array(lattice)
        dt = 1e-4  # stable for the caged tracer
        v_steps, v_replicas = 2000, 64
        n_steps = 200 if count < 10000 else 5
        n_replicas = 16 if count < 10000 else 2
        rate, _ = timed(
            args.seconds,
            lambda: vesko.crowded_diffusion_deff(1.0, dt, v_steps, v_replicas, box_l, lattice, SIGMA, 1.0, 0),
        )
        vesko_rate = rate * v_steps * v_replicas
        rate, _ = timed(
            args.seconds, lambda: numpy_crowded(1.0, dt, n_steps, n_replicas, box_l, crowders, SIGMA, 1.0, rng)
        )
        numpy_rate = rate * n_steps * n_replicas
        print(f"  {count:>9} {vesko_rate:>14.4g} {numpy_rate:>14.4g} {vesko_rate / numpy_rate:>8.1f}")


if __name__ == "__main__":
    main()
