"""
Escape to the bulk, with rebinding
==================================

Outside the pocket the energy stays at the barrier: the bulk is flat, and a
ligand that has crossed the rim may wander back in and rebind before it gets
away. :func:`vesko_tools.replicas.bulk_escape_times` runs such replicas from
the centre until they first reach ``r_out``, and counts their rebindings:
returns into the inner half of the pocket after having reached the rim.

The mean first-passage time from the centre to ``r_out`` in a radial
potential :math:`U(r)` (in units of :math:`k_BT`, with diffusion coefficient
:math:`D`) is the double integral

.. math::

   T = \\frac{1}{D} \\int_0^{r_\\mathrm{out}} \\frac{e^{U(r)}}{r^2}
       \\int_0^r s^2 e^{-U(s)} \\, ds \\, dr,

which :func:`vesko_tools.theory.bulk_escape_time_exact` evaluates (and which
is computed here once more by plain quadrature, as a check). The
Euler-Maruyama step looks at the radius only at the end of each step, so it
misses some crossings of ``r_out`` and its mean lies above :math:`T` by an
amount that shrinks like :math:`\\sqrt{dt}`; with ``dt`` the theory moves the
absorbing sphere out by that much. We run three time steps and check each
mean against the theory at its step, then fit :math:`T + c \\sqrt{dt}` and
check the fitted limit against :math:`T`, all within standard errors.
"""

# %%
import matplotlib.pyplot as plt
import numpy as np
from scipy import integrate

from vesko_tools import replicas, theory

BARRIER, R_B, R_OUT, D0 = 2.0, 1.0, 2.0, 1.0
DTS = [4e-3, 1e-3, 2.5e-4]
N, SEED, MAX_STEPS = 4000, 11, 10**8
TOLERANCE = 4.0  # standard errors


def energy(r):
    s = min(r / R_B, 1.0)
    return BARRIER * (3 * s**2 - 2 * s**3)


def inner(r):
    # The Boltzmann-weighted volume inside radius r.
    return integrate.quad(lambda s: s * s * np.exp(-energy(s)), 0.0, r, points=[R_B] if r > R_B else None)[0]


quadrature = integrate.quad(lambda r: np.exp(energy(r)) / (r * r) * inner(r), 0.0, R_OUT, points=[R_B], limit=200)[0]
exact = theory.bulk_escape_time_exact(BARRIER, R_B, R_OUT, D0)
assert abs(quadrature / D0 - exact) < 1e-6 * exact
print(f"exact mean first-passage time to r_out = {R_OUT}: {exact:.4f}")

# %%
# The sampler's mean is the companion's mean function, bit for bit.

means, errors, rebinding_means = [], [], []
for dt in DTS:
    sample = replicas.bulk_escape_times(BARRIER, R_B, R_OUT, D0, dt, MAX_STEPS, N, seed=SEED)
    assert sample.escaped.all()
    mean = replicas.mean_bulk_escape_time(BARRIER, R_B, R_OUT, D0, dt, MAX_STEPS, N, seed=SEED)
    assert replicas.tree_sum(sample.values) / N == mean
    means.append(mean)
    errors.append(sample.values.std(ddof=1) / np.sqrt(N))
    rebinding_means.append(sample.rebindings.mean())
    predicted = theory.bulk_escape_time_exact(BARRIER, R_B, R_OUT, D0, dt)
    print(
        f"dt {dt:g}: mean {mean:.4f} +/- {errors[-1]:.4f} (theory at this step {predicted:.4f}), "
        f"rebindings per replica {rebinding_means[-1]:.3f}"
    )
    assert abs(mean - predicted) < TOLERANCE * errors[-1]

# %%
# A weighted fit of T + c sqrt(dt); its limit agrees with the integral.

roots = np.sqrt(DTS)
weights = 1.0 / np.asarray(errors)
design = np.column_stack([np.ones_like(roots), roots]) * weights[:, None]
(limit, slope), *_ = np.linalg.lstsq(design, np.asarray(means) * weights, rcond=None)
covariance = np.linalg.inv(design.T @ design)
limit_se = float(np.sqrt(covariance[0, 0]))
print(f"extrapolated to dt -> 0: {limit:.4f} +/- {limit_se:.4f} (slope {slope:.3f} per sqrt(time))")
assert abs(limit - exact) < TOLERANCE * limit_se
assert slope > 0  # missed crossings make the discrete walk slower
residuals = (np.asarray(means) - (limit + slope * roots)) / np.asarray(errors)
assert np.all(np.abs(residuals) < TOLERANCE)  # the sqrt(dt) law describes every step

# %%
fig, (left, right) = plt.subplots(1, 2, figsize=(10, 4))
left.errorbar(roots, means, yerr=errors, fmt="o", label="sampler")
grid = np.linspace(0.0, roots.max(), 50)
left.plot(grid, limit + slope * grid, label=r"fit $T + c\sqrt{dt}$")
left.axhline(exact, color="grey", ls="--", label="exact")
left.set_xlabel(r"$\sqrt{dt}$")
left.set_ylabel("mean time to reach r_out")
left.legend()
right.plot(roots, rebinding_means, "o-")
right.set_xlabel(r"$\sqrt{dt}$")
right.set_ylabel("rebindings per replica")
right.set_title("Rebindings converge as dt shrinks")
fig.tight_layout()
plt.show()
