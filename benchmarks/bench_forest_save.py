"""Saving and loading a fitted forest beside scikit-learn's.

Both forests have 200 trees of depth at most 8, fitted on
make_friedman1(2000, 20, noise=1.0); each is pickled (vesko through the
reduction that importing vesko_tools registers: its checksummed saved form)
and loaded back, the contenders interleaved in one run. Prints the pickle
sizes and how many times faster vesko is.

Timings are wall-clock minima over the repeats; on a shared machine they are
noisy, so compare the ratios, not the seconds.

    python benchmarks/bench_forest_save.py [--repeats N]
"""

import argparse
import pickle
import time

from sklearn.datasets import make_friedman1
from sklearn.ensemble import RandomForestRegressor

import vesko
import vesko_tools  # noqa: F401 - makes vesko.Forest picklable

N_TREES = 200
MAX_DEPTH = 8
MIN_SPLIT = 4


def best_of(repeats, contenders):
    best = {name: float("inf") for name in contenders}
    for _ in range(repeats):
        for name, run in contenders.items():
            start = time.perf_counter()
            run()
            best[name] = min(best[name], time.perf_counter() - start)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--repeats", type=int, default=20)
    args = parser.parse_args()

    x, y = make_friedman1(2000, 20, noise=1.0, random_state=0)
    forest = vesko.Forest.fit(x, y, n_trees=N_TREES, max_depth=MAX_DEPTH, min_split=MIN_SPLIT)
    reference = RandomForestRegressor(
        n_estimators=N_TREES,
        max_depth=MAX_DEPTH,
        min_samples_split=MIN_SPLIT,
        max_features=None,
        random_state=0,
        n_jobs=1,
    ).fit(x, y)
    saved = {"vesko": pickle.dumps(forest, protocol=5), "scikit-learn": pickle.dumps(reference, protocol=5)}
    dump = best_of(
        args.repeats,
        {
            "vesko": lambda: pickle.dumps(forest, protocol=5),
            "scikit-learn": lambda: pickle.dumps(reference, protocol=5),
        },
    )
    load = best_of(args.repeats, {name: (lambda data=data: pickle.loads(data)) for name, data in saved.items()})
    assert pickle.loads(saved["vesko"]).predict_many(x) == forest.predict_many(x)

    print(f"Friedman-1, 2000 x 20, {N_TREES} trees of depth {MAX_DEPTH}, pickle protocol 5:")
    print(f"  {'':14}{'bytes':>12}{'dumps (ms)':>12}{'loads (ms)':>12}")
    for name in saved:
        print(f"  {name:14}{len(saved[name]):>12}{dump[name] * 1e3:>12.2f}{load[name] * 1e3:>12.2f}")
    print("  ratios (how many times faster or smaller vesko is):")
    print(f"    dumps:  {dump['scikit-learn'] / dump['vesko']:6.2f}x")
    print(f"    loads:  {load['scikit-learn'] / load['vesko']:6.2f}x")
    print(f"    size:   {len(saved['scikit-learn']) / len(saved['vesko']):6.2f}x")


if __name__ == "__main__":
    main()
