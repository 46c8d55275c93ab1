"""Forest fit and prediction times beside scikit-learn's RandomForestRegressor.

Both models use the same settings: 200 trees, max_depth 8, min_samples_split 4,
every feature at every split, bootstrap samples, one thread. Run with the
installed module:  python benchmarks/bench_forest.py
"""

import argparse
import statistics
import time

import numpy as np
from sklearn.ensemble import RandomForestRegressor

import vesko

N_TREES = 200
MAX_DEPTH = 8
MIN_SPLIT = 4


def descriptor_table(n_rows, n_features, rng):
    x = rng.normal(size=(n_rows, n_features))
    y = 1.5 * x[:, 0] - x[:, 1] * x[:, 2] + 0.5 * np.sin(3.0 * x[:, 3]) + 0.1 * rng.normal(size=n_rows)
    return x, y


def best_of(repeats, fn):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def single_row_latency(predict, rows, calls):
    times = []
    for k in range(calls):
        row = rows[k % len(rows)]
        start = time.perf_counter()
        predict(row)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def compare(n_rows, n_features, repeats, rng):
    x, y = descriptor_table(n_rows, n_features, rng)
    x_test, y_test = descriptor_table(2000, n_features, rng)
    x_list, y_list = x.tolist(), y.tolist()

    models = {}

    def fit_vesko():
        models["vesko"] = vesko.Forest.fit(x_list, y_list, n_trees=N_TREES, max_depth=MAX_DEPTH,
                                           min_split=MIN_SPLIT, mtry=0, seed=0)

    def fit_sklearn():
        models["sklearn"] = RandomForestRegressor(
            n_estimators=N_TREES, max_depth=MAX_DEPTH, min_samples_split=MIN_SPLIT,
            max_features=None, bootstrap=True, n_jobs=1, random_state=0).fit(x, y)

    fit_v = best_of(repeats, fit_vesko)
    fit_s = best_of(repeats, fit_sklearn)
    print(f"fit {n_rows}x{n_features}: vesko {fit_v:.3f} s, scikit-learn {fit_s:.3f} s, "
          f"vesko is {fit_s / fit_v:.2f}x as fast")

    forest, reference = models["vesko"], models["sklearn"]
    r2_v = vesko.r2_score(y_test.tolist(), forest.predict_many(x_test.tolist()))
    r2_s = vesko.r2_score(y_test.tolist(), reference.predict(x_test).tolist())
    print(f"  held-out R^2: vesko {r2_v:.4f}, scikit-learn {r2_s:.4f}")

    test_rows = x_test.tolist()
    one_v = single_row_latency(forest.predict, test_rows, 20000)
    one_s = single_row_latency(lambda row: reference.predict([row]), test_rows, 300)
    print(f"  single-row predict: vesko {one_v * 1e6:.2f} us, scikit-learn {one_s * 1e6:.1f} us, "
          f"ratio {one_s / one_v:.0f}x")

    many, _ = descriptor_table(100_000, n_features, rng)
    many_list = many.tolist()
    many_v = best_of(repeats, lambda: forest.predict_many(many_list))
    many_s = best_of(repeats, lambda: reference.predict(many))
    print(f"  predict_many 100000 rows: vesko {many_v:.3f} s, scikit-learn {many_s:.3f} s, "
          f"ratio {many_s / many_v:.2f}x")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    rng = np.random.default_rng(12345)
    for n_rows, n_features in ((200, 10), (2000, 20)):
        compare(n_rows, n_features, args.repeats, rng)


if __name__ == "__main__":
    main()
