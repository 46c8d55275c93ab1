"""
Residence time against barrier height
=====================================

The pocket's energy rises from the centre to the rim as
:math:`U(r) = \\Delta U (3 s^2 - 2 s^3)`, :math:`s = r / r_b`. For diffusion in
a radial potential, with the centre reflecting and the rim absorbing, the mean
first-passage time from the centre is

.. math::

   \\tau = \\int_0^{R} \\frac{e^{U(r)}}{D_0\\, r^2}
           \\left(\\int_0^r r'^2 e^{-U(r')}\\,dr'\\right) dr ,
   \\qquad R = r_b ,

which :func:`vesko_tools.theory.residence_time_exact` evaluates to rounding
in microseconds. It grows like
:math:`e^{\\Delta U}` at high barriers.

:func:`vesko.mean_residence_time` tests for escape only after each step, which
makes its exit times late by an amount that shrinks like
:math:`\\sqrt{\\Delta t}` (see :doc:`plot_02_free_escape`). At the rim the
profile is flat, so the same correction applies as without a barrier: the
discretely monitored rim acts like an absorbing sphere at
:math:`R = r_b + 0.5826 \\sqrt{2 D_0 \\Delta t}` (the ``dt`` keyword of
:func:`~vesko_tools.theory.residence_time_exact`). We compare vesko at
:math:`\\Delta t = 10^{-3}` with the exact time at that shifted rim, from 16
independent runs of 1,000 replicas per barrier.
"""

# %%
import matplotlib.pyplot as plt
import numpy as np

import vesko
from vesko_tools.theory import residence_time_exact
from vesko_tools.timestep import check_timestep

R_B, D0, DT = 1.0, 1.0, 1e-3
BARRIERS = [0.0, 2.0, 4.0, 6.0, 8.0]
REPLICAS = 1000
SEEDS = range(300, 316)
TOLERANCE = 4.0  # standard errors


check = check_timestep(D0, DT, barrier=max(BARRIERS), r_b=R_B)
shift = check.boundary_shift
print(f"dt = {DT:g}: one step moves {check.random_fraction:.3f} r_b at random; rim shift {shift:.4f}")

rows = []
for barrier in BARRIERS:
    runs = np.array([vesko.mean_residence_time(barrier, R_B, D0, DT, 10**8, REPLICAS, seed=s) for s in SEEDS])
    mean, stderr = runs.mean(), runs.std(ddof=1) / np.sqrt(len(runs))
    continuous = residence_time_exact(barrier, R_B, D0)
    shifted = residence_time_exact(barrier, R_B, D0, dt=DT)
    rows.append((barrier, mean, stderr, continuous, shifted))

print(f"{'barrier':>8} {'vesko':>9} {'stderr':>8} {'exact':>9} {'shifted':>9} {'z shifted':>10} {'z plain':>8}")
for barrier, mean, stderr, continuous, shifted in rows:
    print(
        f"{barrier:8.1f} {mean:9.4f} {stderr:8.4f} {continuous:9.4f} {shifted:9.4f} "
        f"{(mean - shifted) / stderr:10.2f} {(mean - continuous) / stderr:8.2f}"
    )

# %%
# Every barrier agrees with the exact time at the shifted rim; the unshifted
# exact time is off by many standard errors at this time step, which is why the
# step's bias has to be accounted for (or extrapolated away).

for barrier, mean, stderr, continuous, shifted in rows:
    assert abs(mean - shifted) < TOLERANCE * stderr, (barrier, mean, shifted, stderr)
    assert mean - continuous > TOLERANCE * stderr, barrier

# %%
fig, (top, bottom) = plt.subplots(2, 1, figsize=(6, 6), sharex=True, gridspec_kw={"height_ratios": [2, 1]})
b = np.array([r[0] for r in rows])
mean = np.array([r[1] for r in rows])
stderr = np.array([r[2] for r in rows])
fine = np.linspace(0, max(BARRIERS), 17)
top.plot(fine, residence_time_exact(fine, R_B, D0), "k", lw=1, label="exact MFPT")
top.plot(fine, residence_time_exact(fine, R_B, D0, dt=DT), "C1--", lw=1, label="exact MFPT, rim shifted for dt")
top.errorbar(b, mean, yerr=stderr, fmt="o", capsize=3, label=f"vesko, dt = {DT:g}")
top.set_yscale("log")
top.set_ylabel("residence time 1/k_off")
top.legend()
top.set_title("Residence time against barrier (r_b = 1, d0 = 1)")
shifted = np.array([r[4] for r in rows])
bottom.errorbar(b, mean / shifted - 1, yerr=stderr / shifted, fmt="o", capsize=3, label="vs shifted rim")
bottom.plot(b, mean / np.array([r[3] for r in rows]) - 1, "s", mfc="none", label="vs unshifted rim")
bottom.axhline(0, color="k", lw=1)
bottom.set_xlabel("barrier / kT")
bottom.set_ylabel("relative deviation")
bottom.legend(fontsize=8)
fig.tight_layout()
