"""
Escape without a barrier: :math:`r_b^2 / (6 d_0)`
=================================================

A ligand that starts at the centre of a pocket with no barrier diffuses freely
until it first reaches the rim. In continuous time its mean first-passage time
is :math:`r_b^2 / (6 D_0)`.

vesko tests for escape after each step, so it notices a crossing late: a
trajectory that crosses the rim and returns within one step is not seen to
leave. The mean exit time is therefore biased upwards, and the bias shrinks
like :math:`\\sqrt{\\Delta t}`. Two ways to compare with theory follow from
that:

* extrapolate runs at several time steps to :math:`\\Delta t = 0`, linearly in
  :math:`\\sqrt{\\Delta t}`;
* compare each run with the continuous-time answer for a rim shifted out by
  :math:`\\beta \\sqrt{2 D_0 \\Delta t}`, where
  :math:`\\beta = -\\zeta(1/2) / \\sqrt{2\\pi} \\approx 0.5826`: to first order
  that is where a discretely monitored rim stands
  (:data:`vesko_tools.timestep.BOUNDARY_SHIFT_FACTOR`).

This example does both, with 16 independent runs (seeds) of 4,000 replicas at
each of four time steps.
"""

# %%
import matplotlib.pyplot as plt
import numpy as np

import vesko
from vesko_tools.timestep import BOUNDARY_SHIFT_FACTOR

R_B, D0 = 1.0, 1.0
DTS = np.array([1e-3, 5e-4, 2.5e-4, 1.25e-4])
REPLICAS = 4000
SEEDS = range(200, 216)
TOLERANCE = 4.0  # standard errors

exact = R_B**2 / (6 * D0)
means, stderrs = [], []
for dt in DTS:
    runs = np.array([vesko.mean_residence_time(0.0, R_B, D0, dt, 10**7, REPLICAS, seed=s) for s in SEEDS])
    means.append(runs.mean())
    stderrs.append(runs.std(ddof=1) / np.sqrt(len(runs)))
means, stderrs = np.array(means), np.array(stderrs)

shifted = (R_B + BOUNDARY_SHIFT_FACTOR * np.sqrt(2 * D0 * DTS)) ** 2 / (6 * D0)
print(f"r_b^2 / (6 d0) = {exact:.5f}")
print(f"{'dt':>9} {'mean':>9} {'stderr':>8} {'bias':>7} {'shifted rim':>12} {'(mean - shifted)/stderr':>24}")
for dt, m, se, sh in zip(DTS, means, stderrs, shifted):
    print(f"{dt:9.3g} {m:9.5f} {se:8.5f} {100 * (m / exact - 1):6.2f}% {sh:12.5f} {(m - sh) / se:24.2f}")

# %%
# Extrapolation in :math:`\sqrt{\Delta t}`: a straight line through the four
# points, weighted by their standard errors. Its intercept is the
# continuous-time mean exit time, with a standard error from the fit.

x = np.sqrt(DTS)
(slope, intercept), cov = np.polyfit(x, means, 1, w=1 / stderrs, cov="unscaled")
intercept_stderr = np.sqrt(cov[1, 1])
print(f"extrapolated to dt = 0: {intercept:.5f} +/- {intercept_stderr:.5f} (exact {exact:.5f})")
print(
    f"slope in sqrt(dt): {slope:.3f} +/- {np.sqrt(cov[0, 0]):.3f}; "
    f"the shifted rim predicts {2 * BOUNDARY_SHIFT_FACTOR * np.sqrt(2 * D0) * R_B / (6 * D0):.3f}"
)

assert abs(intercept - exact) < TOLERANCE * intercept_stderr
for m, se, sh in zip(means, stderrs, shifted):
    assert abs(m - sh) < TOLERANCE * se, (m, sh, se)
# Without either correction the coarsest step is plainly off:
assert means[0] - exact > TOLERANCE * stderrs[0]

# %%
fig, ax = plt.subplots(figsize=(6, 4))
ax.errorbar(x, means, yerr=stderrs, fmt="o", capsize=3, label="vesko (16 runs x 4000 replicas)")
grid = np.linspace(0, x.max() * 1.05, 50)
ax.plot(grid, intercept + slope * grid, "C0--", lw=1, label="fit in sqrt(dt)")
ax.plot(
    grid,
    (R_B + BOUNDARY_SHIFT_FACTOR * np.sqrt(2 * D0) * grid) ** 2 / (6 * D0),
    "C1",
    lw=1,
    label="theory, rim shifted by 0.5826 sqrt(2 d0 dt)",
)
ax.axhline(exact, color="k", lw=1, label="r_b^2 / (6 d0)")
ax.set_xlabel("sqrt(dt)")
ax.set_ylabel("mean exit time")
ax.set_title("Free escape from the centre")
ax.legend(fontsize=8)
fig.tight_layout()
