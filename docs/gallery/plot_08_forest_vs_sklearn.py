"""
The forest beside scikit-learn's
================================

:class:`vesko.Forest` is a random forest of CART regression trees on bootstrap
samples. On the descriptor data of the worked example
(``examples/unbinding_workflow.py``: 300 simulated pockets, with barrier
height, pocket radius, an irrelevant descriptor and the barrier per radius as
features, and the simulated :math:`\\log k_\\mathrm{off}` as target) we fit it
and scikit-learn's ``RandomForestRegressor`` with the
same settings: 200 trees, depth 8, at least 4 samples to split, every feature
at every split, bootstrap samples.

The two forests differ in their random numbers and in details of the split
search, so their predictions differ a little; their accuracy should not. We
compare the held-out :math:`R^2`, with a standard error for the difference
from a paired bootstrap over the held-out pockets.
"""

# %%
import math
import random
import time

import matplotlib.pyplot as plt
import numpy as np
from sklearn.ensemble import RandomForestRegressor

import vesko

# The worked example's pockets: the same generator, seeds and simulation.
D0, SEED, N_POCKETS = 1.0, 2026, 300
rng = random.Random(SEED)
rows, targets = [], []
for i in range(N_POCKETS):
    barrier, radius = rng.uniform(0.0, 6.0), rng.uniform(0.8, 1.2)
    tau = vesko.mean_residence_time(barrier, radius, D0, 4e-4, max_steps=2_000_000, replicas=64, seed=SEED + i)
    hydrophobic = rng.uniform(0.0, 1.0)  # a descriptor with no bearing on k_off
    rows.append([barrier, radius, hydrophobic, barrier / radius])
    targets.append(-math.log(tau))  # log k_off = -log(1/k_off)

split = N_POCKETS * 3 // 4
x_train, x_test = np.array(rows[:split]), np.array(rows[split:])
y_train, y_test = np.array(targets[:split]), np.array(targets[split:])

# %%
started = time.perf_counter()
forest = vesko.Forest.fit(x_train.tolist(), y_train.tolist(), n_trees=200, max_depth=8, min_split=4, seed=SEED)
vesko_seconds = time.perf_counter() - started
vesko_pred = np.array(forest.predict_many(x_test.tolist()))

started = time.perf_counter()
reference = RandomForestRegressor(
    n_estimators=200, max_depth=8, min_samples_split=4, max_features=1.0, bootstrap=True, random_state=SEED
).fit(x_train, y_train)
sklearn_seconds = time.perf_counter() - started
sklearn_pred = reference.predict(x_test)


def r2(truth, prediction):
    return 1.0 - np.sum((truth - prediction) ** 2) / np.sum((truth - truth.mean()) ** 2)


vesko_r2 = vesko.r2_score(y_test.tolist(), vesko_pred.tolist())
sklearn_r2 = r2(y_test, sklearn_pred)
assert abs(vesko_r2 - r2(y_test, vesko_pred)) < 1e-12  # vesko's r2_score is the usual R^2

# Paired bootstrap over the held-out pockets: the standard error of the
# difference in R^2.
boot = np.random.default_rng(0)
differences = []
for _ in range(2000):
    pick = boot.integers(0, len(y_test), len(y_test))
    differences.append(r2(y_test[pick], vesko_pred[pick]) - r2(y_test[pick], sklearn_pred[pick]))
difference_se = np.std(differences, ddof=1)

print(
    f"held-out R^2: vesko {vesko_r2:.4f}, scikit-learn {sklearn_r2:.4f}; "
    f"difference {vesko_r2 - sklearn_r2:+.4f} +/- {difference_se:.4f}"
)
print(
    f"fit time: vesko {1e3 * vesko_seconds:.0f} ms, scikit-learn {1e3 * sklearn_seconds:.0f} ms "
    "(one run, on a shared machine)"
)
print(f"correlation of the two forests' predictions: {np.corrcoef(vesko_pred, sklearn_pred)[0, 1]:.4f}")

assert abs(vesko_r2 - sklearn_r2) < 4.0 * difference_se
assert vesko_r2 > 0.9

# %%
fig, (left, right) = plt.subplots(1, 2, figsize=(10, 4))
low, high = y_test.min(), y_test.max()
left.plot([low, high], [low, high], "k", lw=1)
left.plot(y_test, vesko_pred, "o", ms=4, label=f"vesko, R^2 = {vesko_r2:.3f}")
left.plot(y_test, sklearn_pred, "x", ms=4, label=f"scikit-learn, R^2 = {sklearn_r2:.3f}")
left.set_xlabel("log k_off (simulated)")
left.set_ylabel("log k_off (predicted)")
left.set_title("Held-out pockets")
left.legend()
right.hist(differences, bins=40)
right.axvline(0, color="k", lw=1)
right.set_xlabel("R^2(vesko) - R^2(scikit-learn), bootstrap")
right.set_ylabel("resamples")
right.set_title("Paired bootstrap of the difference")
fig.tight_layout()
