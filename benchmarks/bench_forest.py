"""Forest fit and prediction times beside scikit-learn, lightgbm and xgboost.

Two parts, each measured in one run with the contenders interleaved:

1. One job: vesko on a one-thread pool against scikit-learn's
   RandomForestRegressor with n_jobs=1, both with 200 trees, max_depth 8,
   min_samples_split 4, every feature at every split, bootstrap samples
   (runs in a child process, since the pool's size is fixed at its creation).
2. All cores, the way users run these libraries: numpy arrays in, vesko on its
   default pool against RandomForestRegressor(n_jobs=-1) and the random-forest
   modes of lightgbm and xgboost, on make_friedman1(2000, 20, noise=1.0) with
   100,000 query rows; held-out R^2 for accuracy; and vesko's fit speed-up from
   one to two threads.

Timings are wall-clock minima over the repeats; on a shared machine they are
noisy, so compare the ratios printed side by side, not the seconds. Each
ratio is printed beside its target. Last, the instructions callgrind counts
for the forest kernels (the C++ program bench_forest_checks: fit of 200 trees
on 2000 x 20 on one thread, predict_rows of 100,000 rows), which load on the
machine does not move: compare them between versions.

    python benchmarks/bench_forest.py [--quick] [--repeats N] [--no-callgrind]
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

import numpy as np

N_TREES = 200
MAX_DEPTH = 8
MIN_SPLIT = 4
QUERY_ROWS = 100_000


def descriptor_table(n_rows, n_features, rng):
    x = rng.normal(size=(n_rows, n_features))
    y = 1.5 * x[:, 0] - x[:, 1] * x[:, 2] + 0.5 * np.sin(3.0 * x[:, 3]) + 0.1 * rng.normal(size=n_rows)
    return x, y


# OpenMP workers (lightgbm, xgboost) spin for a while after their work ends;
# a pause keeps them from taking the cores of whoever runs next.
PAUSE_BETWEEN_CONTENDERS = 0.3


def interleaved_best(repeats, contenders):
    """Runs every contender once per round, `repeats` rounds, so that load on
    the machine falls on all of them alike; the best time of each."""
    best = {name: float("inf") for name in contenders}
    for _ in range(repeats):
        for name, run in contenders.items():
            time.sleep(PAUSE_BETWEEN_CONTENDERS)
            start = time.perf_counter()
            run()
            best[name] = min(best[name], time.perf_counter() - start)
    return best


def single_row_latency(predict, rows, calls):
    times = []
    for k in range(calls):
        row = rows[k % len(rows)]
        start = time.perf_counter()
        predict(row)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


# --- one job -----------------------------------------------------------------


def one_job_table(n_rows, n_features, repeats, rng):
    from sklearn.ensemble import RandomForestRegressor

    import vesko

    x, y = descriptor_table(n_rows, n_features, rng)
    x_test, y_test = descriptor_table(2000, n_features, rng)
    x_list, y_list = x.tolist(), y.tolist()
    models = {}

    def fit_vesko():
        models["vesko"] = vesko.Forest.fit(
            x_list, y_list, n_trees=N_TREES, max_depth=MAX_DEPTH, min_split=MIN_SPLIT, mtry=0, seed=0
        )

    def fit_sklearn():
        models["sklearn"] = RandomForestRegressor(
            n_estimators=N_TREES,
            max_depth=MAX_DEPTH,
            min_samples_split=MIN_SPLIT,
            max_features=None,
            bootstrap=True,
            n_jobs=1,
            random_state=0,
        ).fit(x, y)

    fit = interleaved_best(repeats, {"vesko": fit_vesko, "sklearn": fit_sklearn})
    print(
        f"fit {n_rows}x{n_features}: vesko {fit['vesko']:.3f} s, scikit-learn {fit['sklearn']:.3f} s, "
        f"vesko is {fit['sklearn'] / fit['vesko']:.2f}x as fast"
    )

    forest, reference = models["vesko"], models["sklearn"]
    r2_v = vesko.r2_score(y_test, forest.predict_many(x_test))
    r2_s = vesko.r2_score(y_test, reference.predict(x_test))
    print(f"  held-out R^2: vesko {r2_v:.4f}, scikit-learn {r2_s:.4f}")

    test_rows = x_test.tolist()
    one_v = single_row_latency(forest.predict, test_rows, 20000)
    one_s = single_row_latency(lambda row: reference.predict([row]), test_rows, 300)
    print(
        f"  single-row predict: vesko {one_v * 1e6:.2f} us, scikit-learn {one_s * 1e6:.1f} us, "
        f"ratio {one_s / one_v:.0f}x"
    )

    many, _ = descriptor_table(QUERY_ROWS, n_features, rng)
    many_list = many.tolist()
    times = interleaved_best(
        repeats,
        {
            "list": lambda: forest.predict_many(many_list),
            "array": lambda: forest.predict_many(many),
            "sklearn": lambda: reference.predict(many),
        },
    )
    print(
        f"  predict_many {QUERY_ROWS} rows: vesko {times['array']:.3f} s from an array "
        f"({times['list']:.3f} s from lists), scikit-learn {times['sklearn']:.3f} s, "
        f"ratio {times['sklearn'] / times['array']:.2f}x"
    )


def one_job(args):
    rng = np.random.default_rng(12345)
    shapes = ((2000, 20),) if args.quick else ((200, 10), (2000, 20))
    for n_rows, n_features in shapes:
        one_job_table(n_rows, n_features, args.repeats, rng)


# --- all cores ---------------------------------------------------------------


def friedman1():
    from sklearn.datasets import make_friedman1

    x, y = make_friedman1(2000, 20, noise=1.0, random_state=0)
    x_query, y_query = make_friedman1(QUERY_ROWS, 20, noise=1.0, random_state=1)
    return x, y, x_query, y_query


def fit_seconds(args):
    """Child mode: prints vesko's best fit time on Friedman-1 with the pool
    the environment sets."""
    import vesko

    x, y, _, _ = friedman1()
    best = interleaved_best(
        args.repeats, {"fit": lambda: vesko.Forest.fit(x, y, n_trees=N_TREES, max_depth=MAX_DEPTH, min_split=MIN_SPLIT)}
    )
    print(best["fit"])


def run_child(mode, threads, args):
    env = dict(os.environ)
    if threads is not None:
        env["RAYON_NUM_THREADS"] = str(threads)
    command = [sys.executable, __file__, mode, "--repeats", str(args.repeats)] + (["--quick"] if args.quick else [])
    return subprocess.run(command, env=env, check=True, capture_output=True, text=True).stdout


def all_cores(args):
    import lightgbm
    import xgboost
    from sklearn.ensemble import RandomForestRegressor

    import vesko

    x, y, x_query, y_query = friedman1()
    contenders = {
        "vesko": lambda: vesko.Forest.fit(x, y, n_trees=N_TREES, max_depth=MAX_DEPTH, min_split=MIN_SPLIT),
        "scikit-learn": lambda: RandomForestRegressor(
            n_estimators=N_TREES,
            max_depth=MAX_DEPTH,
            min_samples_split=MIN_SPLIT,
            max_features=None,
            bootstrap=True,
            n_jobs=-1,
            random_state=0,
        ).fit(x, y),
        "lightgbm": lambda: lightgbm.LGBMRegressor(
            boosting_type="rf",
            n_estimators=N_TREES,
            max_depth=MAX_DEPTH,
            num_leaves=256,
            bagging_freq=1,
            bagging_fraction=0.632,
            min_child_samples=2,
            verbose=-1,
        ).fit(x, y),
        "xgboost": lambda: xgboost.XGBRFRegressor(
            n_estimators=N_TREES, max_depth=MAX_DEPTH, subsample=0.632, colsample_bynode=1.0, tree_method="exact"
        ).fit(x, y),
    }
    models = {name: make() for name, make in contenders.items()}
    fit = interleaved_best(args.repeats, contenders)
    predict = {
        name: (lambda m=model, name=name: m.predict_many(x_query) if name == "vesko" else m.predict(x_query))
        for name, model in models.items()
    }
    many = interleaved_best(args.repeats, predict)
    r2 = {name: vesko.r2_score(y_query, run()) for name, run in predict.items()}

    print(
        f"Friedman-1, 2000 x 20, {N_TREES} trees of depth {MAX_DEPTH}, {os.cpu_count()} logical processors,"
        " numpy arrays in:"
    )
    print(f"  {'':14}{'fit (s)':>10}{'predict_many (s)':>18}{'held-out R^2':>14}")
    for name in contenders:
        print(f"  {name:14}{fit[name]:>10.3f}{many[name]:>18.3f}{r2[name]:>14.4f}")

    query_list = x_query.tolist()
    forms = interleaved_best(
        args.repeats,
        {
            "list": lambda: models["vesko"].predict_many(query_list),
            "array": lambda: models["vesko"].predict_many(x_query),
        },
    )
    forest, reference = models["vesko"], models["scikit-learn"]
    rows = x_query[:2000]
    one_v = single_row_latency(forest.predict, list(rows), 20000)
    one_s = single_row_latency(lambda row: reference.predict(row.reshape(1, -1)), list(rows), 100)

    fastest = min(("lightgbm", "xgboost"), key=lambda name: fit[name])
    fastest_many = min(("lightgbm", "xgboost"), key=lambda name: many[name])
    print("  ratios (how many times faster vesko is):")
    print(f"    fit against scikit-learn n_jobs=-1:           {fit['scikit-learn'] / fit['vesko']:6.2f}x")
    print(f"    predict_many against scikit-learn n_jobs=-1:  {many['scikit-learn'] / many['vesko']:6.2f}x")
    print(f"    fit against the faster of the two ({fastest}):  {fit[fastest] / fit['vesko']:6.2f}x")
    print(f"    predict_many against the faster ({fastest_many}): {many[fastest_many] / many['vesko']:6.2f}x")
    print(f"    predict_many from an array against lists:     {forms['list'] / forms['array']:6.2f}x")
    print(
        f"    single-row predict against scikit-learn:       {one_s / one_v:6.0f}x "
        f"({one_v * 1e6:.2f} us against {one_s * 1e6:.0f} us)"
    )

    # The pool's size is fixed when it is made: one child per size, alternating.
    per_size = {1: float("inf"), 2: float("inf")}
    for _ in range(1 if args.quick else 2):
        for threads in per_size:
            per_size[threads] = min(per_size[threads], float(run_child("--fit-seconds", threads, args)))
    print(
        f"    vesko fit, 2 threads against 1:               {per_size[1] / per_size[2]:6.2f}x "
        f"({per_size[1]:.3f} s against {per_size[2]:.3f} s)"
    )
    targets = [
        ("fit >= 3x scikit-learn n_jobs=-1", fit["scikit-learn"] / fit["vesko"], 3.0),
        (f"fit >= 2x the faster rf ({fastest})", fit[fastest] / fit["vesko"], 2.0),
        ("predict_many >= 5x scikit-learn n_jobs=-1", many["scikit-learn"] / many["vesko"], 5.0),
        (f"predict_many >= 2.5x the fastest ({fastest_many})", many[fastest_many] / many["vesko"], 2.5),
        ("fit 1 -> 2 threads >= 1.8x", per_size[1] / per_size[2], 1.8),
    ]
    print("  targets (met with a 15 % margin / met / missed):")
    for label, ratio, target in targets:
        verdict = "met, margin" if ratio >= 1.15 * target else "met" if ratio >= target else "missed"
        print(f"    {label:48} {ratio:6.2f}x  {verdict}")


def instruction_counts():
    """Instructions of the forest kernels, from callgrind (no wall clock)."""
    import pathlib
    import re
    import shutil

    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
    from _build import REPO, build_benchmark

    if shutil.which("valgrind") is None:
        print("instruction counts: valgrind not found, skipped")
        return
    program = build_benchmark(REPO / "build" / "bench-forest", "bench_forest_checks")
    print("Instructions (callgrind) of the forest kernels, one thread:")
    for mode, what in (
        ("fit", "fit 200 trees, 2000 x 20, depth 8"),
        ("predict", "fit as above + predict 100,000 rows"),
    ):
        out = pathlib.Path("/tmp") / f"callgrind.bench_forest.{mode}"
        run = subprocess.run(
            ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", str(program), mode],
            check=True,
            capture_output=True,
            text=True,
        )
        count = int(re.search(r"Collected : (\d+)", run.stderr).group(1))
        out.unlink(missing_ok=True)
        print(f"  {what:40} {count:>16,}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--repeats", type=int, default=None, help="rounds per measurement (default 3, 1 with --quick)")
    parser.add_argument("--quick", action="store_true", help="one round, fewer tables")
    parser.add_argument("--one-job", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--fit-seconds", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--no-callgrind", action="store_true", help="skip the instruction counts")
    args = parser.parse_args()
    if args.repeats is None:
        args.repeats = 1 if args.quick else 3
    if args.one_job:
        one_job(args)
    elif args.fit_seconds:
        fit_seconds(args)
    else:
        print("One job (vesko on a one-thread pool, scikit-learn n_jobs=1), descriptor tables:")
        print(run_child("--one-job", 1, args), end="")
        all_cores(args)
        if not args.no_callgrind:
            instruction_counts()


if __name__ == "__main__":
    main()
