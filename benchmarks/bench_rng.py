#!/usr/bin/env python3
"""Random-stream throughput against numpy, per core, in one run.

Runs the C++ program bench_rng_stream (built here with CMake unless --bench
gives its path), measures numpy's default_rng().standard_normal(size=10**7)
on the same machine, and prints the figures and the ratios. All rates are per
second of CPU time of the measuring thread, so other load on the machine
matters less.

    python3 benchmarks/bench_rng.py [--bench PATH] [--build-dir DIR] [--seconds S]
"""

import argparse
import pathlib
import subprocess
import sys
import time

from _build import REPO, build_benchmark

NUMPY_DRAWS = 10**7


def run_bench(path: pathlib.Path, seconds: float) -> dict:
    """{(figure, kernel): rate} from the program's "figure kernel rate" lines."""
    output = subprocess.run([str(path), str(seconds)], check=True, capture_output=True, text=True).stdout
    figures = {}
    for line in output.splitlines():
        name, kernel, value = line.split()
        figures[(name, kernel)] = float(value)
    return figures


def numpy_normal_rate(repeats: int = 5) -> float:
    import numpy as np

    generator = np.random.default_rng(12345)
    best = 0.0
    for _ in range(repeats):
        start = time.thread_time()
        generator.standard_normal(size=NUMPY_DRAWS)
        elapsed = time.thread_time() - start
        best = max(best, NUMPY_DRAWS / elapsed)
    return best


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bench", type=pathlib.Path, help="path of a built bench_rng_stream")
    parser.add_argument("--build-dir", type=pathlib.Path, default=REPO / "build" / "bench-rng")
    parser.add_argument("--seconds", type=float, default=0.5, help="seconds per C++ figure")
    args = parser.parse_args()

    bench = args.bench or build_benchmark(args.build_dir, "bench_rng_stream")
    numpy_before = numpy_normal_rate()
    figures = run_bench(bench, args.seconds)
    # numpy measured on both sides of the C++ run; the better figure is kept.
    numpy_rate = max(numpy_before, numpy_normal_rate())

    print(f"numpy default_rng().standard_normal: {numpy_rate / 1e6:8.1f} M draws/s per core")
    for kernel in ("portable", "avx2", "avx512"):
        if ("normal_per_s", kernel) not in figures:
            continue
        keystream = figures[("keystream_bytes_per_s", kernel)]
        reads = figures[("next_u64_per_s", kernel)]
        normals = figures[("normal_per_s", kernel)]
        print(
            f"{kernel:>9}: keystream {keystream / 1e9:5.2f} GB/s, next_u64 {reads / 1e6:6.1f} M/s, "
            f"normal {normals / 1e6:6.1f} M draws/s = {normals / numpy_rate:4.2f} x numpy"
        )
    return 0


if __name__ == "__main__":
    sys.exit(main())
