"""
What the forest tells beyond its predictions
============================================

On the descriptor data of the worked example (``examples/unbinding_workflow.py``:
simulated pockets with barrier height, pocket radius, an irrelevant
descriptor and the barrier per radius as features, and the simulated
:math:`\\log k_\\mathrm{off}` as target) we ask the three questions that follow
a fit:

* which descriptors matter: impurity importances
  (:func:`vesko_tools.forests.impurity_importances`, the estimator's
  ``feature_importances_``) beside scikit-learn's permutation importance on
  held-out pockets;
* how well the forest predicts without a held-out set: the out-of-bag
  :math:`R^2` (``ForestRegressor(oob_score=True)``) against the held-out one;
* how sure each prediction is: the spread of the trees' predictions
  (``predict(X, return_std=True)``) against the actual error on held-out
  pockets.
"""

# %%
import math
import random

import matplotlib.pyplot as plt
import numpy as np
from sklearn.inspection import permutation_importance

import vesko
from vesko_tools.sklearn import ForestRegressor

# The worked example's pockets: the same generator, seeds and simulation.
D0, SEED, N_POCKETS = 1.0, 2026, 300
NAMES = ["barrier", "radius", "irrelevant", "barrier / radius"]
rng = random.Random(SEED)
rows, targets = [], []
for i in range(N_POCKETS):
    barrier, radius = rng.uniform(0.0, 6.0), rng.uniform(0.8, 1.2)
    tau = vesko.mean_residence_time(barrier, radius, D0, 4e-4, max_steps=2_000_000, replicas=64, seed=SEED + i)
    hydrophobic = rng.uniform(0.0, 1.0)  # a descriptor with no bearing on k_off
    rows.append([barrier, radius, hydrophobic, barrier / radius])
    targets.append(-math.log(tau))

split = N_POCKETS * 3 // 4
x_train, x_test = np.array(rows[:split]), np.array(rows[split:])
y_train, y_test = np.array(targets[:split]), np.array(targets[split:])

model = ForestRegressor(seed=SEED, oob_score=True).fit(x_train, y_train)
held_out = model.score(x_test, y_test)
print(f"out-of-bag R^2 {model.oob_score_:.3f}, held-out R^2 {held_out:.3f}")

# %%
# Importances: the impurity decrease on each tree's own bootstrap sample, and
# the drop of the held-out score when a column is shuffled.
permuted = permutation_importance(model, x_test, y_test, n_repeats=20, random_state=0)
for name, impurity, drop in zip(NAMES, model.feature_importances_, permuted.importances_mean):
    print(f"{name:>18}: impurity {impurity:.3f}, permutation {drop:.3f}")

fig, (left, right) = plt.subplots(1, 2, figsize=(10, 4))
positions = np.arange(len(NAMES))
left.barh(positions + 0.2, model.feature_importances_, height=0.4, label="impurity (sums to 1)")
left.barh(positions - 0.2, permuted.importances_mean, height=0.4, xerr=permuted.importances_std, label="permutation")
left.set_yticks(positions, NAMES)
left.set_xlabel("importance")
left.legend()
left.set_title("Which descriptors matter")

# %%
# The spread of the trees against the error: pockets the trees disagree on
# are the ones predicted worst.
mean, std = model.predict(x_test, return_std=True)
error = np.abs(mean - y_test)
right.scatter(std, error, s=12)
right.set_xlabel("standard deviation over the trees")
right.set_ylabel(r"|error| of the held-out prediction")
right.set_title(f"Spread against error (OOB $R^2$ {model.oob_score_:.2f}, held-out {held_out:.2f})")
fig.tight_layout()
plt.show()
print(f"correlation of spread and error: {np.corrcoef(std, error)[0, 1]:.2f}")
