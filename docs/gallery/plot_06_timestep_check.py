"""
A time step too large for the crowders
======================================

Among crowders, an explicit Brownian step can land the tracer a little inside
a crowder's core, where the Weeks-Chandler-Andersen force grows like
:math:`r^{-13}`; the next step's drift then flings the tracer across the box.
Such a replica ends with an enormous squared displacement and dominates the
mean. :func:`vesko_tools.timestep.check_timestep` sees it coming: it compares
the displacement that the WCA force drives in one step, at a plausible overlap,
with ``sigma``.

Here, :math:`4^3` crowders of ``sigma`` 1 fill a box of side 8 (a volume
fraction of 0.065), and the tracer diffuses for a time of 4 at
``dt = 1e-3``, which the check refuses, and at ``dt = 5e-4``, which it
accepts. We look at the replicas one by one: replica ``k`` of seed ``s``
follows the stream of seed ``s ^ (k * 0x9E3779B97F4A7C15 mod 2**64)``, so a
run of one replica with that seed is exactly replica ``k`` of the ensemble
(:doc:`../reproducibility`).
"""

# %%
import warnings

import matplotlib.pyplot as plt
import numpy as np

import vesko
from vesko_tools.timestep import TimestepWarning, check_timestep

D0, SIGMA, EPS, BOX, DURATION = 1.0, 1.0, 1.0, 8.0, 4.0
CROWDERS = vesko.cubic_lattice(BOX, 4)
REPLICAS, SEED = 1000, 5
STREAM_MIX = 0x9E3779B97F4A7C15
TOLERANCE = 4.0  # standard errors


def replica_seed(seed, k):
    """The seed whose replica 0 is replica k of `seed`."""
    return seed ^ ((k * STREAM_MIX) % 2**64)


def squared_displacements(dt):
    steps = round(DURATION / dt)
    scale = 6 * steps * dt  # D_eff of one replica is its squared displacement / (6 t)
    return np.array(
        [
            vesko.crowded_diffusion_deff(D0, dt, steps, 1, BOX, CROWDERS, SIGMA, EPS, seed=replica_seed(SEED, k))
            * scale
            for k in range(REPLICAS)
        ]
    )


with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    coarse_check = check_timestep(D0, 1e-3, sigma=SIGMA, eps=EPS)
    fine_check = check_timestep(D0, 5e-4, sigma=SIGMA, eps=EPS)
assert [w.category for w in caught] == [TimestepWarning]
print(caught[0].message)
print(f"dt = 5e-4: force step {fine_check.force_fraction:.3f} sigma: passes")
assert not coarse_check.ok and fine_check.ok

coarse, fine = squared_displacements(1e-3), squared_displacements(5e-4)

# %%
# The ensemble's own mean is made of these replicas (up to the rounding of
# the sum, which groups them differently):

ensemble = vesko.crowded_diffusion_deff(
    D0, 5e-4, round(DURATION / 5e-4), REPLICAS, BOX, CROWDERS, SIGMA, EPS, seed=SEED
)
assert np.isclose(ensemble, fine.mean() / (6 * DURATION), rtol=1e-12)

flung = coarse > 1000 * np.median(coarse)
print(
    f"dt = 1e-3: {flung.sum()} of {REPLICAS} replicas flung; the largest squared displacement is "
    f"{coarse.max() / np.median(coarse):.3g} times the median"
)
print(f"dt = 5e-4: the largest squared displacement is {fine.max() / np.median(fine):.3g} times the median")
for name, sample in (("dt = 1e-3", coarse), ("dt = 1e-3 without the flung", coarse[~flung]), ("dt = 5e-4", fine)):
    d = sample.mean() / (6 * DURATION)
    se = sample.std(ddof=1) / np.sqrt(len(sample)) / (6 * DURATION)
    print(f"{name:>28}: D_eff / d0 = {d / D0:10.4g} +/- {se / D0:.2g}")

# %%
# The assertions: at ``dt = 1e-3`` some replicas are flung, and they move the
# mean by far more than its error; without them the coarse run agrees with the
# fine one. At ``dt = 5e-4`` no replica is flung.


def mean_and_stderr(sample):
    return sample.mean(), sample.std(ddof=1) / np.sqrt(len(sample))


assert flung.any()
assert not (fine > 1000 * np.median(fine)).any()
fine_mean, fine_se = mean_and_stderr(fine)
kept_mean, kept_se = mean_and_stderr(coarse[~flung])
assert coarse.mean() - fine_mean > 100 * fine_se
assert abs(kept_mean - fine_mean) < TOLERANCE * np.hypot(kept_se, fine_se)

# %%
fig, ax = plt.subplots(figsize=(6, 4))
bins = np.logspace(-2, np.log10(coarse.max()) + 0.5, 60)
ax.hist(coarse, bins=bins, histtype="step", lw=1.5, label="dt = 1e-3 (check warns)")
ax.hist(fine, bins=bins, histtype="step", lw=1.5, label="dt = 5e-4 (check passes)")
ax.set_xscale("log")
ax.set_yscale("log")
ax.set_xlabel("squared displacement of one replica")
ax.set_ylabel("replicas")
ax.set_title("Flung tracers at a too-large step")
ax.legend()
fig.tight_layout()
