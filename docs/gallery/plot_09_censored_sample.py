"""
A censored sample
=================

When ``max_steps`` stops replicas that have not yet escaped, each of them
counts the cap ``max_steps * dt`` in the mean of
:func:`vesko.mean_residence_time`, and the mean comes out too low. Here a
pocket with a 4 :math:`k_BT` barrier is run with a cap of 0.5 time units,
which leaves a large share of the replicas inside, and with a cap so long that
every replica escapes. We look at:

* the capped mean, biased low;
* the censored estimate of :func:`vesko_tools.stats.residence_time` with its
  interval, which accounts for the replicas still inside;
* the long-run mean.

Replica ``k`` of a seed follows the same trajectory whatever the cap, so the
long run continues exactly the replicas of the capped one: running only the
censored replicas again with the long cap
(:func:`vesko_tools.replicas.first_passage_times` with ``indices=``) gives the
long run's values at the cost of those replicas alone.
"""

# %%
import matplotlib.pyplot as plt
import numpy as np

import vesko
from vesko_tools import replicas, stats

BARRIER, R_B, D0, DT = 4.0, 1.0, 1.0, 1e-3
CAP_STEPS, LONG_STEPS = 500, 10**7
N, SEED = 2000, 900
TOLERANCE = 4.0  # standard errors
cap = CAP_STEPS * DT

capped = replicas.first_passage_times(BARRIER, R_B, D0, DT, CAP_STEPS, N, seed=SEED)
continued = replicas.first_passage_times(BARRIER, R_B, D0, DT, LONG_STEPS, seed=SEED, indices=capped.censored)
assert continued.escaped.all()
long_values = capped.values.copy()
long_values[~capped.escaped] = continued.values

capped_mean = vesko.mean_residence_time(BARRIER, R_B, D0, DT, CAP_STEPS, N, seed=SEED)
long_mean = vesko.mean_residence_time(BARRIER, R_B, D0, DT, LONG_STEPS, N, seed=SEED)
long_se = long_values.std(ddof=1) / np.sqrt(N)
# The samples hold exactly the values that the module's means add up.
assert replicas.tree_sum(capped.values) / N == capped_mean
assert replicas.tree_sum(long_values) / N == long_mean
# Continuing the censored replicas gives every value of a whole long run.
whole = replicas.first_passage_times(BARRIER, R_B, D0, DT, LONG_STEPS, N, seed=SEED)
assert np.array_equal(whole.values, long_values)

censored_share = len(capped.censored) / N
print(f"cap {cap:g}: {100 * censored_share:.0f} % of {N} replicas still inside")
print(f"capped mean   {capped_mean:.4f}")
print(f"long-run mean {long_mean:.4f} +/- {long_se:.4f}")
assert long_mean - capped_mean > TOLERANCE * long_se  # the capped mean is biased low

# %%
# The censored estimate uses only the capped sample: the area under the
# survival curve up to the cap, plus the expected remaining time of the
# replicas still inside from an exponential tail fitted near the cap.

estimate = stats.residence_time(capped)
print(f"censored estimate {estimate.value:.4f}, 95 % interval [{estimate.low:.4f}, {estimate.high:.4f}]")
assert estimate.low - TOLERANCE * long_se <= long_mean <= estimate.high + TOLERANCE * long_se

# %%
fig, (left, right) = plt.subplots(1, 2, figsize=(10, 4))
times = np.sort(long_values)
left.step(times, 1 - np.arange(1, N + 1) / N, where="post", label="long run")
shown = np.sort(capped.values[capped.escaped])
left.step(shown, 1 - np.arange(1, len(shown) + 1) / N, where="post", ls="--", label=f"capped at {cap:g}")
left.axvline(cap, color="grey", lw=1)
left.set_yscale("log")
left.set_xlabel("first-passage time")
left.set_ylabel("fraction still inside")
left.set_title("Survival")
left.legend()
labels = ["capped mean", "censored estimate", "long-run mean"]
values = [capped_mean, estimate.value, long_mean]
errors = [0.0, [[estimate.value - estimate.low], [estimate.high - estimate.value]], long_se]
for i, (value, error) in enumerate(zip(values, errors)):
    right.errorbar([i], [value], yerr=error, fmt="o", capsize=4)
right.set_xticks(range(len(labels)), labels)
right.set_xlim(-0.5, len(labels) - 0.5)
right.set_ylabel("residence time")
right.set_title(f"Barrier {BARRIER:g} kT, {100 * censored_share:.0f} % censored")
fig.tight_layout()
