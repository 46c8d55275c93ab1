"""
Simulation, censored estimate and exact theory from 0 to 10 kT
==============================================================

For each barrier from 0 to 10 :math:`k_BT` a sample of replicas runs with a
cap of 10 time units, which leaves most replicas inside at the highest
barriers. Side by side:

* the capped mean of the sample, biased low once replicas stay inside;
* the censored estimate of :func:`vesko_tools.stats.residence_time`, with its
  95 % bootstrap interval;
* the exact mean first-passage time of continuous Brownian motion,
  :func:`vesko_tools.theory.residence_time_exact`, and the same with the
  :math:`\\sqrt{\\Delta t}` correction for the simulation's time step
  (``dt=``), which is what the simulation should match.

Then the coverage of the censored intervals is measured on repeated samples
of 200 replicas at about 50 % censoring.
"""

# %%
import math
import warnings

import matplotlib.pyplot as plt
import numpy as np

from vesko_tools import replicas, stats, theory

R_B, D0, DT = 1.0, 1.0, 2e-3
CAP_STEPS, N, SEED = 5000, 1000, 7
BARRIERS = np.arange(0.0, 10.5, 1.0)
cap = CAP_STEPS * DT

rows = []
for k, barrier in enumerate(BARRIERS):
    sample = replicas.first_passage_times(barrier, R_B, D0, DT, CAP_STEPS, N, seed=SEED, first=N * k)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", stats.CensoringWarning)
        tau = stats.residence_time(sample, seed=SEED)
    rows.append((barrier, float(np.mean(sample.values)), tau, sample.escaped.mean()))

exact = theory.residence_time_exact(BARRIERS, R_B, D0)
corrected = theory.residence_time_exact(BARRIERS, R_B, D0, dt=DT)
print(f"dt = {DT:g}, cap = {cap:g}, {N} replicas per barrier")
print(f"{'barrier':>7} {'escaped':>8} {'capped':>8} {'estimate':>9} {'interval':>20} {'exact':>9} {'exact(dt)':>9}")
for (barrier, capped, tau, escaped), e, c in zip(rows, exact, corrected):
    interval = f"[{tau.low:.4g}, {tau.high:.4g}]"
    print(f"{barrier:7.1f} {escaped:8.1%} {capped:8.4g} {tau.value:9.4g} {interval:>20} {e:9.4g} {c:9.4g}")

# %%
# The sqrt(dt)-corrected theory lies inside the censored intervals (it reads
# a few per cent high at 8-10 kT, the order-dt remainder of the correction);
# the continuous theory lies 7-9 % below the simulation at this step, and the
# capped mean falls away once the cap is shorter than the residence time.

fig, (top, bottom) = plt.subplots(2, 1, figsize=(6.5, 6.5), sharex=True, gridspec_kw={"height_ratios": [2, 1]})
fine = np.linspace(0.0, 10.0, 101)
top.plot(fine, theory.residence_time_exact(fine, R_B, D0), "k", lw=1, label="exact, continuous")
top.plot(fine, theory.residence_time_exact(fine, R_B, D0, dt=DT), "C1--", lw=1, label=f"exact, dt = {DT:g}")
values = np.array([r[2].value for r in rows])
low = np.array([r[2].low for r in rows])
high = np.array([r[2].high for r in rows])
top.errorbar(BARRIERS, values, yerr=[values - low, high - values], fmt="o", capsize=3, label="censored estimate")
top.plot(BARRIERS, [r[1] for r in rows], "x", color="C3", label="capped mean")
top.axhline(cap, color="grey", lw=0.8, ls=":", label="cap")
top.set_yscale("log")
top.set_ylabel("residence time")
top.legend(fontsize=8)
top.set_title("Simulation, censored estimate and theory (r_b = 1, d0 = 1)")
bottom.errorbar(
    BARRIERS,
    values / corrected - 1,
    yerr=[(values - low) / corrected, (high - values) / corrected],
    fmt="o",
    capsize=3,
    label=f"against the theory at dt = {DT:g}",
)
bottom.plot(BARRIERS, values / exact - 1, "s", mfc="none", label="against the continuous theory")
bottom.axhline(0.0, color="k", lw=1)
bottom.set_xlabel("barrier / kT")
bottom.set_ylabel("estimate / theory - 1")
bottom.legend(fontsize=8)
fig.tight_layout()

# %%
# Coverage of the 95 % intervals: 200 samples of 200 replicas at 4 kT, cut
# where about half the replicas are still inside, against the long-run mean
# of 10^5 uncensored replicas.

BARRIER, SMALL, SAMPLES = 4.0, 200, 200
long_run = replicas.first_passage_times(BARRIER, R_B, D0, DT, 10**7, 10**5, seed=11)
truth = float(np.mean(long_run.values))
half_cap = round(truth * math.log(2.0) / DT)
covered = 0
warned = 0
for s in range(SAMPLES):
    sample = replicas.first_passage_times(BARRIER, R_B, D0, DT, half_cap, SMALL, seed=12, first=SMALL * s)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", stats.CensoringWarning)
        tau = stats.residence_time(sample, seed=s, n_boot=1000)
    warned += bool(caught)
    covered += tau.low <= truth <= tau.high
print(f"long-run mean {truth:.4f}; exact with dt {theory.residence_time_exact(BARRIER, R_B, D0, dt=DT):.4f}")
print(f"coverage of 95 % intervals at ~50 % censoring, {SMALL} replicas: {covered / SAMPLES:.3f}")
print(f"samples warned of a thin tail: {warned} of {SAMPLES}")
