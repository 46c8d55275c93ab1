"""
Diffusion slows as crowders fill the box
========================================

A tracer among fixed crowder spheres cannot enter their cores, and the detours
around them slow its long-time diffusion: :math:`D_\\mathrm{eff} / D_0` falls
as the crowders' volume fraction :math:`\\phi` rises.

The crowders here are the 8 spheres of a :func:`vesko.cubic_lattice` with
``n = 2`` in periodic boxes of shrinking side, each with a
Weeks-Chandler-Andersen core of ``sigma = 1`` and ``eps = 1`` (one
:math:`k_BT`). The tracer is a point, so it is kept out of a ball of radius
about ``sigma`` around each centre: the fraction of space it cannot enter is
about :math:`8\\phi` (:func:`vesko.volume_fraction` counts spheres of diameter
``sigma``).

For dilute, non-overlapping impenetrable spheres, Maxwell's result for a
medium with insulating inclusions gives the tracer's diffusion coefficient
:math:`D_\\mathrm{eff} / D_0 = 2 / (2 + \\phi_\\mathrm{ex})`, with
:math:`\\phi_\\mathrm{ex}` the excluded fraction. We draw it for reference; the
assertions are that :math:`D_\\mathrm{eff}` falls with :math:`\\phi`, beyond
the statistical error, and that it approaches :math:`D_0` as the crowders
thin out.

The time step passes :func:`vesko_tools.timestep.check_timestep`; the durations
cover several crossings of a lattice cell, so that ``MSD / (6 t)`` measures
long-time diffusion (it starts from :math:`D_0` at short times).
"""

# %%
import matplotlib.pyplot as plt
import numpy as np

import vesko
from vesko_tools.timestep import check_timestep

D0, SIGMA, EPS = 1.0, 1.0, 1.0
DT, DURATION = 5e-4, 6.0
BOXES = [8.0, 6.0, 5.0, 4.4, 4.0]
REPLICAS = 50  # per run
SEEDS = range(500, 532)  # 32 independent runs per box
TOLERANCE = 4.0  # standard errors

check = check_timestep(D0, DT, sigma=SIGMA, eps=EPS)
print(f"dt = {DT:g}: force step {check.force_fraction:.3f} sigma, random step {check.random_fraction:.3f} sigma")
assert check.ok

steps = round(DURATION / DT)
rows = []
for box in BOXES:
    crowders = vesko.cubic_lattice(box, 2)
    phi = vesko.volume_fraction(len(crowders), SIGMA, box)
    runs = np.array(
        [vesko.crowded_diffusion_deff(D0, DT, steps, REPLICAS, box, crowders, SIGMA, EPS, seed=s) for s in SEEDS]
    )
    rows.append((box, phi, runs.mean() / D0, runs.std(ddof=1) / np.sqrt(len(runs)) / D0))

print(f"{'box':>5} {'phi':>7} {'phi_ex':>7} {'D_eff/d0':>9} {'stderr':>7} {'Maxwell':>8}")
for box, phi, d, se in rows:
    print(f"{box:5.1f} {phi:7.4f} {8 * phi:7.3f} {d:9.4f} {se:7.4f} {2 / (2 + 8 * phi):8.4f}")

# %%
# The checks. A weighted straight-line fit of :math:`D_\mathrm{eff}/D_0`
# against :math:`\phi` falls, with a slope many standard errors below zero; no
# point rises above its denser neighbour beyond the combined error; the most
# dilute box is within its error of free diffusion's :math:`D_0` less
# Maxwell's small correction; and the densest box is far below :math:`D_0`.

phi = np.array([r[1] for r in rows])
d = np.array([r[2] for r in rows])
se = np.array([r[3] for r in rows])
(slope, _), cov = np.polyfit(phi, d, 1, w=1 / se, cov="unscaled")
print(f"slope of D_eff/d0 against phi: {slope:.2f} +/- {np.sqrt(cov[0, 0]):.2f}")
assert slope < -TOLERANCE * np.sqrt(cov[0, 0])
for i in range(len(rows) - 1):
    assert d[i + 1] < d[i] + TOLERANCE * np.hypot(se[i], se[i + 1]), (BOXES[i], BOXES[i + 1])
assert abs(d[0] - 2 / (2 + 8 * phi[0])) < TOLERANCE * se[0]
assert d[-1] < 1.0 - TOLERANCE * se[-1]

# %%
fig, ax = plt.subplots(figsize=(6, 4))
ax.errorbar(phi, d, yerr=se, fmt="o", capsize=3, label="vesko (32 runs x 50 replicas)")
grid = np.linspace(0, phi.max() * 1.05, 50)
ax.plot(grid, 2 / (2 + 8 * grid), "k--", lw=1, label="Maxwell, dilute limit")
ax.axhline(1.0, color="grey", lw=0.5)
ax.set_xlabel("crowder volume fraction phi")
ax.set_ylabel("D_eff / d0")
ax.set_title("Diffusion among a cubic lattice of WCA crowders")
ax.legend()
fig.tight_layout()
