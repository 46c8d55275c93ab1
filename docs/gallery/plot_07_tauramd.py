"""
tauRAMD egress times against push strength
==========================================

tauRAMD pushes the ligand with a force of fixed magnitude (``accel``, in
:math:`k_BT` per length unit) whose direction is drawn at random and drawn
again every ``reorient_steps`` steps. The push shortens the wait for an
unbinding event by orders of magnitude; what matters is that the egress times
rank ligands (here: barriers) as their true residence times do.

We measure :func:`vesko.tauramd_egress_time` over a range of pushes for four
barriers, beside the unbiased residence time :func:`vesko.mean_residence_time`.
This example shows, it does not assert: there is no settled law for
extrapolating egress times to zero push. What is exact is the other end: with
no push the egress replicas *are* the residence replicas, draw for draw.
"""

# %%
import matplotlib.pyplot as plt

import vesko
from vesko_tools.timestep import check_timestep

R_B, D0, DT = 1.0, 1.0, 1e-3
BARRIERS = [2.0, 4.0, 6.0, 8.0]
PUSHES = [1.0, 2.0, 4.0, 8.0, 16.0, 32.0]
REORIENT, REPLICAS, SEED = 20, 2000, 700

check_timestep(D0, DT, barrier=max(BARRIERS), r_b=R_B, accel=max(PUSHES))

tau = {b: vesko.mean_residence_time(b, R_B, D0, DT, 10**8, REPLICAS, seed=SEED) for b in BARRIERS}
egress = {
    b: [vesko.tauramd_egress_time(b, R_B, D0, DT, a, REORIENT, 10**8, REPLICAS, seed=SEED) for a in PUSHES]
    for b in BARRIERS
}

# Without a push, tauRAMD is plain Brownian dynamics, replica for replica.
for b in BARRIERS:
    assert vesko.tauramd_egress_time(b, R_B, D0, DT, 0.0, REORIENT, 10**8, REPLICAS, seed=SEED) == tau[b]

print(f"{'barrier':>8} {'1/k_off':>9} " + " ".join(f"{'a=' + format(a, 'g'):>8}" for a in PUSHES))
for b in BARRIERS:
    print(f"{b:8.1f} {tau[b]:9.4f} " + " ".join(f"{e:8.4f}" for e in egress[b]))

ranked_by_tau = sorted(BARRIERS, key=tau.get)
for i, a in enumerate(PUSHES):
    ranked = sorted(BARRIERS, key=lambda b: egress[b][i])
    print(f"push {a:4g}: egress times rank the barriers as residence times do: {ranked == ranked_by_tau}")

# %%
fig, (left, right) = plt.subplots(1, 2, figsize=(10, 4))
for i, b in enumerate(BARRIERS):
    left.loglog(PUSHES, egress[b], "o-", color=f"C{i}", label=f"barrier {b:g} kT")
    left.axhline(tau[b], color=f"C{i}", ls="--", lw=1)
left.set_xlabel("push accel (kT / r_b)")
left.set_ylabel("mean egress time")
left.set_title("Egress time (points) and residence time (dashed)")
left.legend(fontsize=8)
for a in PUSHES[::2]:
    j = PUSHES.index(a)
    right.semilogy(BARRIERS, [egress[b][j] / tau[b] for b in BARRIERS], "o-", label=f"push {a:g}")
right.set_xlabel("barrier / kT")
right.set_ylabel("egress time / residence time")
right.set_title("The acceleration grows with the barrier")
right.legend(fontsize=8)
fig.tight_layout()
