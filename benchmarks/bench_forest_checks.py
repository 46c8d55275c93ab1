"""What the forest's in-tree interruption checks cost.

Builds the C++ program bench_forest_checks twice, with the checks and without
them (VESKO_FOREST_UNCHECKED, a benchmark-only switch), and compares the two
on fit (200 trees of depth 8 on 2000 x 20), one deep tree (depth 40 on
100,000 x 20), predict_rows of 100,000 rows and a chain 20,000 splits deep:
wall-clock best of interleaved runs, and the instructions callgrind counts
(which machine load does not move).

    python benchmarks/bench_forest_checks.py [--repeats N] [--no-callgrind]
"""

import argparse
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from _build import REPO, build_benchmark  # noqa: E402

MODES = ("fit", "fit_one", "predict", "deep")


def build(build_dir, flags):
    return build_benchmark(build_dir, "bench_forest_checks", flags)


def seconds(program, mode):
    return float(subprocess.run([str(program), mode], check=True, capture_output=True, text=True).stdout)


def instructions(program, mode, out_dir):
    out = out_dir / f"callgrind.{program.parent.name}.{mode}"
    run = subprocess.run(
        ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", str(program), mode],
        check=True,
        capture_output=True,
        text=True,
    )
    return int(re.search(r"Collected : (\d+)", run.stderr).group(1))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--no-callgrind", action="store_true")
    args = parser.parse_args()
    builds = REPO / "build" / "bench-checks"
    programs = {
        "checked": build(builds / "checked", ""),
        "unchecked": build(builds / "unchecked", "-DVESKO_FOREST_UNCHECKED"),
    }
    counting = not args.no_callgrind and shutil.which("valgrind")
    print("forest kernels with the in-tree checks against without (ratio > 1: the checks cost)")
    print(f"  {'':10}{'wall with/without':>20}{'instructions with/without':>28}")
    with tempfile.TemporaryDirectory() as scratch:
        for mode in MODES:
            best = {name: float("inf") for name in programs}
            for _ in range(args.repeats):
                for name, program in programs.items():
                    best[name] = min(best[name], seconds(program, mode))
            wall = best["checked"] / best["unchecked"]
            line = f"  {mode:10}{wall:>20.3f}"
            if counting:
                counts = {
                    name: instructions(program, mode, pathlib.Path(scratch)) for name, program in programs.items()
                }
                line += f"{counts['checked'] / counts['unchecked']:>16.4f} ({counts['checked']:,} / {counts['unchecked']:,})"
            print(line)


if __name__ == "__main__":
    main()
