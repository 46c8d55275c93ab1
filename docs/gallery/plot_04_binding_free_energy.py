"""
Binding free energy against a direct quadrature
===============================================

:func:`vesko.binding_free_energy` integrates the Boltzmann factor of the bound
well :math:`W(r) = \\epsilon\\,(3 s^2 - 2 s^3 - 1)`, :math:`s = r / r_b`, over
the pocket,

.. math::

   \\Delta G = -k_BT \\ln \\left( \\frac{1}{v_0} \\int_0^{r_b} 4 \\pi r^2
                e^{-W(r) / k_BT}\\, dr \\right),

with the trapezoid rule on ``n`` intervals (4000 by default). We compare it with
an adaptive Gauss-Kronrod quadrature (``scipy.integrate.quad``) over a range
of well depths, pocket radii, temperatures and standard volumes.

The result is deterministic, so the tolerance comes from the trapezoid rule's
own error. That error falls like :math:`1/n^2`, so Richardson's estimate
:math:`(Z_n - Z_{2n}) \\cdot 4/3` measures it from vesko alone; we require
agreement within twice that estimate (plus a few units in the last place).
"""

# %%
import itertools

import matplotlib.pyplot as plt
import numpy as np
from scipy import integrate

import vesko


def quadrature(r_b, well_depth, kt=1.0, v0=1.0):
    """-kt ln Z by adaptive quadrature; also returns the quadrature's error in dG."""

    def integrand(r):
        s = r / r_b
        return 4 * np.pi * r * r * np.exp(-well_depth * (3 * s * s - 2 * s**3 - 1) / kt)

    z, z_error = integrate.quad(integrand, 0.0, r_b, epsabs=0, epsrel=1e-13, limit=200)
    return -kt * np.log(z / v0), kt * z_error / z


def trapezoid_error(r_b, well_depth, kt, v0, n=4000):
    """Richardson estimate of the trapezoid rule's error in dG at n intervals."""
    coarse = vesko.binding_free_energy(r_b, well_depth, kt, v0, n)
    fine = vesko.binding_free_energy(r_b, well_depth, kt, v0, 2 * n)
    return abs(coarse - fine) * 4 / 3


cases = list(itertools.product([0.5, 1.0, 2.0], [0.0, 2.0, 6.0, 12.0, 24.0], [0.6, 1.0, 2.5], [1.0, 1.6605]))
worst = 0.0
for r_b, depth, kt, v0 in cases:
    dg = vesko.binding_free_energy(r_b, depth, kt, v0)
    reference, reference_error = quadrature(r_b, depth, kt, v0)
    tolerance = 2 * trapezoid_error(r_b, depth, kt, v0) + reference_error + 4 * np.spacing(abs(reference))
    assert abs(dg - reference) <= tolerance, (r_b, depth, kt, v0, dg, reference, tolerance)
    worst = max(worst, abs(dg - reference) / tolerance)
print(f"{len(cases)} cases agree; the largest deviation is {worst:.2f} of its tolerance")

# %%
# The well of depth 0 has a closed form: :math:`Z = 4\pi r_b^3 / (3 v_0)`
# exactly, and the trapezoid sum gives
# :math:`4\pi r_b^3 (1/3 + 1/(6 n^2)) / v_0`.

for n in (2, 10, 4000):
    expected = -np.log(4 * np.pi * (1 / 3 + 1 / (6 * n * n)))
    assert abs(vesko.binding_free_energy(1.0, 0.0, n=n) - expected) < 1e-13
print("well depth 0: vesko matches the closed form of the trapezoid sum")

# Changing the standard volume by a factor f shifts dG by kt ln f.
shift = vesko.binding_free_energy(1.0, 8.0, v0=1660.5) - vesko.binding_free_energy(1.0, 8.0, v0=1.0)
assert abs(shift - np.log(1660.5)) < 1e-12

# %%
# The figure: :math:`\Delta G` against well depth, and the trapezoid rule's
# error against ``n``, falling like :math:`1/n^2`.

fig, (left, right) = plt.subplots(1, 2, figsize=(10, 4))
depths = np.linspace(0, 24, 25)
for r_b in (0.5, 1.0, 2.0):
    left.plot(depths, [quadrature(r_b, d)[0] for d in depths], "k", lw=1)
    left.plot(depths[::3], [vesko.binding_free_energy(r_b, d) for d in depths[::3]], "o", label=f"r_b = {r_b:g}")
left.set_xlabel("well depth / kT")
left.set_ylabel("dG / kT")
left.set_title("vesko (points) and quadrature (lines)")
left.legend()

ns = np.unique(np.logspace(0.5, 4.5, 20).astype(int))
for depth in (0.0, 6.0, 24.0):
    reference = quadrature(1.0, depth)[0]
    errors = [abs(vesko.binding_free_energy(1.0, depth, n=int(n)) - reference) for n in ns]
    right.loglog(ns, errors, "o-", ms=3, label=f"well depth {depth:g}")
right.loglog(ns, 1.0 / ns**2, "k:", label="1 / n^2")
right.set_xlabel("intervals n")
right.set_ylabel("|dG(vesko) - dG(quadrature)|")
right.set_title("Trapezoid error")
right.legend(fontsize=8)
fig.tight_layout()
