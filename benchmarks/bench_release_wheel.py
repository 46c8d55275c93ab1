#!/usr/bin/env python3
"""The release wheel's kernels against the development build's, in one run.

Each kernel runs in child processes of two interpreters, one with the
development build installed (`pip install .`, gcc) and one with the release
wheel (tools/build_wheels.sh, zig's clang), alternating, on a one-thread pool
and under each instruction set. A figure is the process CPU time of the call
(all threads), the minimum over the repeats, so other load on the machine
matters less; printed as the ratio release / development (below 1: the
release is faster). Both must give the same bits, which is checked too.

    python3 benchmarks/bench_release_wheel.py DEV_PYTHON RELEASE_PYTHON [--repeats N]
"""

import argparse
import os
import subprocess

SETUP = """
import hashlib, resource, vesko
rows = [[((i * 7919) % 101) / 10.0, ((i * 104729) % 37) / 3.0, (i % 5) * 1.0, (i % 11) / 7.0] for i in range(2000)]
targets = [r[0] * 2.0 - r[1] + (r[2] > 2) + r[3] * r[0] for r in rows]
forest = vesko.Forest.fit(rows, targets, n_trees=20, seed=3)
lattice = vesko.cubic_lattice(10.0, 4)
"""

KERNELS = {
    # A barrier no ligand crosses: every replica takes all its steps.
    "mean_residence_time": "vesko.mean_residence_time(40.0, 1.0, 1.0, 1e-4, 100_000, 64, 7)",
    "tauramd_egress_time": "vesko.tauramd_egress_time(40.0, 1.0, 1.0, 1e-4, 1.0, 50, 100_000, 32, 7)",
    "free_diffusion_deff": "vesko.free_diffusion_deff(1.0, 1e-3, 20_000, 256, 7)",
    "crowded_diffusion_deff": "vesko.crowded_diffusion_deff(1.0, 1e-3, 10_000, 32, 10.0, lattice, 1.5, 1.0, 7)",
    "forest_fit": "vesko.Forest.fit(rows, targets, n_trees=40, mtry=3, seed=1).predict_many(rows[:50])",
    "forest_predict_many": "forest.predict_many(rows * 10)",
}

CHILD = (
    SETUP
    + """
import sys
call = compile(sys.argv[1], "kernel", "eval")
result = eval(call)
start = resource.getrusage(resource.RUSAGE_SELF)
result = eval(call)
end = resource.getrusage(resource.RUSAGE_SELF)
seconds = (end.ru_utime - start.ru_utime) + (end.ru_stime - start.ru_stime)
bits = repr([v.hex() for v in result]) if isinstance(result, list) else repr(getattr(result, "hex", lambda: result)())
print(seconds, hashlib.sha256(bits.encode()).hexdigest())
"""
)


def measure(python: str, kernel: str, isa: str) -> tuple[float, str]:
    env = dict(os.environ, RAYON_NUM_THREADS="1", VESKO_ISA=isa)
    out = subprocess.run([python, "-c", CHILD, kernel], env=env, capture_output=True, text=True, check=True)
    seconds, bits = out.stdout.split()
    return float(seconds), bits


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dev_python")
    parser.add_argument("release_python")
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--isa", nargs="*", default=["portable", "avx2", "avx512"])
    args = parser.parse_args()
    print(f"{'kernel':24} {'isa':9} {'dev s':>8} {'release s':>10} {'release/dev':>12}")
    for name, kernel in KERNELS.items():
        for isa in args.isa:
            best = {}
            bits = {}
            for _ in range(args.repeats):
                for which, python in (("dev", args.dev_python), ("release", args.release_python)):
                    seconds, result = measure(python, kernel, isa)
                    best[which] = min(best.get(which, seconds), seconds)
                    bits.setdefault(which, result)
                    assert bits[which] == result
            assert bits["dev"] == bits["release"], f"{name} under {isa}: the builds give different results"
            print(f"{name:24} {isa:9} {best['dev']:8.3f} {best['release']:10.3f} {best['release'] / best['dev']:12.3f}")


if __name__ == "__main__":
    main()
