"""
A free tracer diffuses at ``d0``
================================

With no forces, every step adds an independent Gaussian displacement of
variance :math:`2 D_0 \\Delta t` to each coordinate, so the mean squared
displacement after :math:`t` is exactly :math:`6 D_0 t` and
:func:`vesko.free_diffusion_deff` (``MSD / (6 t)``) estimates :math:`D_0`
without bias, at any time step and any duration. Its noise is known as well:
:math:`|\\mathbf{x}|^2 / (2 D_0 t)` is a chi-squared variable with three
degrees of freedom, so one replica's estimate has a relative standard
deviation of :math:`\\sqrt{2/3}`.

We estimate :math:`D_0 = 0.5` for durations from one step to a thousand, from
16 independent runs (seeds) each, and check both the mean and the spread.
"""

# %%
import matplotlib.pyplot as plt
import numpy as np

import vesko

D0 = 0.5
REPLICAS = 2000  # per run
RUNS = 16  # independent runs (seeds) per point
TOLERANCE = 4.0  # standard errors

DT = 1e-2
cases = [(DT, steps) for steps in (1, 3, 10, 30, 100, 300, 1000)]
rows = []
for i, (dt, steps) in enumerate(cases):
    # Seeds of their own for every point, so that the points are independent.
    seeds = range(100 + 100 * i, 100 + 100 * i + RUNS)
    runs = np.array([vesko.free_diffusion_deff(D0, dt, steps, REPLICAS, seed=s) for s in seeds])
    rows.append((dt, steps, runs.mean(), runs.std(ddof=1), len(runs)))

print(f"{'dt':>6} {'steps':>6} {'D_eff':>8} {'stderr':>8} {'spread / theory':>16}")
expected_spread = D0 * np.sqrt(2.0 / 3.0) / np.sqrt(REPLICAS)  # of one run's estimate
for dt, steps, mean, spread, n in rows:
    print(f"{dt:>6g} {steps:>6d} {mean:8.4f} {spread / np.sqrt(n):8.4f} {spread / expected_spread:16.2f}")

# %%
# Every estimate agrees with :math:`D_0` within its standard error, and the
# run-to-run spread is what the chi-squared law predicts. With 16 runs the
# ratio of the observed to the predicted spread lies in [0.52, 1.58] with
# probability 0.999 (from the chi-squared distribution with 15 degrees of
# freedom).

for dt, steps, mean, spread, n in rows:
    stderr = spread / np.sqrt(n)
    assert abs(mean - D0) < TOLERANCE * stderr, (dt, steps, mean, stderr)
    assert 0.52 < spread / expected_spread < 1.58, (dt, steps, spread)

pooled = np.mean([r[2] for r in rows])
pooled_stderr = np.sqrt(np.sum([(r[3] / np.sqrt(r[4])) ** 2 for r in rows])) / len(rows)
print(f"all points together: D_eff / d0 = {pooled / D0:.5f} +/- {pooled_stderr / D0:.5f}")
assert abs(pooled - D0) < TOLERANCE * pooled_stderr

# %%
# The time step does not matter at all: every step is an exact Gaussian
# increment, and with the same seed a run at another ``dt`` draws the same
# numbers, scaled. Its estimate is the same up to rounding.

for steps in (10, 1000):
    coarse = vesko.free_diffusion_deff(D0, 1e-2, steps, REPLICAS, seed=100)
    fine = vesko.free_diffusion_deff(D0, 1e-4, steps, REPLICAS, seed=100)
    print(f"{steps:5d} steps: D_eff = {coarse:.12f} at dt = 1e-2, {fine:.12f} at dt = 1e-4")
    assert np.isclose(coarse, fine, rtol=1e-12)

# %%
t = np.array([r[0] * r[1] for r in rows])
y = np.array([r[2] for r in rows]) / D0
err = np.array([r[3] / np.sqrt(r[4]) for r in rows]) / D0
fig, ax = plt.subplots(figsize=(6, 4))
ax.errorbar(t, y, yerr=err, fmt="o", capsize=3, label=f"vesko, dt = {DT:g} (16 runs x {REPLICAS} replicas)")
ax.axhline(1.0, color="k", lw=1, label="theory: D_eff = d0")
ax.set_xscale("log")
ax.set_xlabel("duration t = steps * dt")
ax.set_ylabel("D_eff / d0")
ax.set_title("Free diffusion recovers d0 at every duration")
ax.legend()
fig.tight_layout()
