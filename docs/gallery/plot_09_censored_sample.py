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
long run continues exactly the replicas of the capped one.
"""

# %%
import matplotlib.pyplot as plt
import numpy as np

import vesko

try:
    from vesko_tools import stats
except ImportError:  # the companion's statistics need numpy and scipy
    stats = None
try:
    from vesko_tools import replicas
except ImportError:  # without per-replica sampling, single-replica runs give the same values
    replicas = None

BARRIER, R_B, D0, DT = 4.0, 1.0, 1.0, 1e-3
CAP_STEPS, LONG_STEPS = 500, 10**7
N, SEED = 2000, 900
STREAM_MIX = 0x9E3779B97F4A7C15
TOLERANCE = 4.0  # standard errors
cap = CAP_STEPS * DT


def replica_seed(seed, k):
    """The seed whose replica 0 is replica k of `seed`."""
    return seed ^ ((k * STREAM_MIX) % 2**64)


def first_passage_sample(max_steps):
    """Per-replica first-passage times and whether each replica escaped."""
    if replicas is not None:
        sample = replicas.first_passage_times(BARRIER, R_B, D0, DT, max_steps, N, seed=SEED)
        return np.asarray(sample.values), np.asarray(sample.escaped)
    values = np.array(
        [vesko.mean_residence_time(BARRIER, R_B, D0, DT, max_steps, 1, seed=replica_seed(SEED, k)) for k in range(N)]
    )
    # A replica that escaped exactly at the last step is counted as censored:
    # from its time alone the two cannot be told apart.
    return values, values < max_steps * DT


capped_values, escaped = first_passage_sample(CAP_STEPS)
long_values, long_escaped = first_passage_sample(LONG_STEPS)
assert long_escaped.all()

capped_mean = vesko.mean_residence_time(BARRIER, R_B, D0, DT, CAP_STEPS, N, seed=SEED)
long_mean = vesko.mean_residence_time(BARRIER, R_B, D0, DT, LONG_STEPS, N, seed=SEED)
long_se = long_values.std(ddof=1) / np.sqrt(N)
assert np.isclose(capped_mean, capped_values.mean(), rtol=1e-12)
assert np.isclose(long_mean, long_values.mean(), rtol=1e-12)
# The replicas that escaped before the cap are the same trajectories in both runs.
assert np.array_equal(capped_values[escaped], long_values[escaped])

print(f"cap {cap:g}: {100 * (1 - escaped.mean()):.0f} % of {N} replicas still inside")
print(f"capped mean   {capped_mean:.4f}")
print(f"long-run mean {long_mean:.4f} +/- {long_se:.4f}")
assert long_mean - capped_mean > TOLERANCE * long_se  # the capped mean is biased low

# %%
# The censored estimate uses only the capped sample: the area under the
# survival curve up to the cap, plus the expected remaining time of the
# replicas still inside from an exponential tail fitted near the cap.

if stats is not None:
    estimate = stats.residence_time(capped_values, escaped=escaped, cap=cap)
    print(f"censored estimate {estimate.value:.4f}, 95 % interval [{estimate.low:.4f}, {estimate.high:.4f}]")
    assert estimate.low - TOLERANCE * long_se <= long_mean <= estimate.high + TOLERANCE * long_se
else:
    estimate = None
    print("the censored estimate needs vesko_tools.stats, which is not installed")

# %%
fig, (left, right) = plt.subplots(1, 2, figsize=(10, 4))
times = np.sort(long_values)
left.step(times, 1 - np.arange(1, N + 1) / N, where="post", label="long run")
shown = np.sort(capped_values[escaped])
left.step(shown, 1 - np.arange(1, len(shown) + 1) / N, where="post", ls="--", label=f"capped at {cap:g}")
left.axvline(cap, color="grey", lw=1)
left.set_yscale("log")
left.set_xlabel("first-passage time")
left.set_ylabel("fraction still inside")
left.set_title("Survival")
left.legend()
labels = ["capped mean", "long-run mean"]
values = [capped_mean, long_mean]
errors = [0.0, long_se]
if estimate is not None:
    labels.insert(1, "censored estimate")
    values.insert(1, estimate.value)
    errors.insert(1, [[estimate.value - estimate.low], [estimate.high - estimate.value]])
for i, (value, error) in enumerate(zip(values, errors)):
    right.errorbar([i], [value], yerr=error, fmt="o", capsize=4)
right.set_xticks(range(len(labels)), labels)
right.set_xlim(-0.5, len(labels) - 0.5)
right.set_ylabel("residence time")
right.set_title(f"Barrier {BARRIER:g} kT, {100 * (1 - escaped.mean()):.0f} % censored")
fig.tight_layout()
