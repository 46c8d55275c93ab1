"""Exact mean first-passage times of the pocket, to check simulations against.

A ligand that starts at the centre of a radially symmetric potential U(r) in
three dimensions, with the centre reflecting and an absorbing sphere of
radius R, leaves after the mean time (k_B T = 1)

    T = (1 / d0) * integral_0^R dy exp(U(y)) / y^2 * integral_0^y x^2 exp(-U(x)) dx,

the solution of the radial Smoluchowski (backward) equation. The pocket's
profile is U(r) = barrier (3 s^2 - 2 s^3), s = r / r_b, and outside the rim the
energy stays flat at ``barrier``. The double integral over the pocket is smooth
once written on the unit square, so a fixed tensor Gauss-Legendre rule
evaluates it to rounding; the flat outside has a closed form.

Needs numpy.
"""

from __future__ import annotations

import math
from typing import Any

import numpy as np
from numpy.typing import ArrayLike, NDArray

from .timestep import BOUNDARY_SHIFT_FACTOR

__all__ = ["residence_time_exact", "bulk_escape_time_exact", "OVERSHOOT"]

# The mean overshoot of a Gaussian random walk over a flat absorbing boundary,
# in units of its step deviation: -zeta(1/2) / sqrt(2 pi) (0.5826). An
# Euler-Maruyama exit time with steps of deviation sqrt(2 d0 dt) matches, to
# first order in sqrt(dt), the exact exit time through a boundary pushed out by
# this much. The time-step checks use the same constant.
OVERSHOOT = BOUNDARY_SHIFT_FACTOR

# Nodes of the tensor rule: enough to reach rounding for barriers up to about
# 20 k_B T (checked against adaptive quadrature in the tests).
_NODES = 32

# Pieces of the largest call evaluated at once, so that memory stays small.
_CHUNK = 256


def _rule() -> tuple[NDArray[np.float64], NDArray[np.float64], NDArray[np.float64], NDArray[np.float64]]:
    """The pocket integral as sum(weight * exp(barrier * rise)) over a tensor
    rule, with the inner integral J(s) = int_0^s u^2 exp(-barrier phi(u)) du
    written as s^3 int_0^1 v^2 exp(-barrier phi(s v)) dv, phi(s) = 3 s^2 - 2 s^3.

    Returns the weights and rises of the double integral, then the weights and
    profile values of the inner integral over the whole pocket (s = 1)."""
    x, w = np.polynomial.legendre.leggauss(_NODES)
    nodes = 0.5 * (x + 1.0)
    weights = 0.5 * w
    s = nodes[:, None]
    v = nodes[None, :]
    phi_s = s * s * (3.0 - 2.0 * s)
    sv = s * v
    phi_sv = sv * sv * (3.0 - 2.0 * sv)
    # exp(phi(s)) J(s) / s^2 = s int_0^1 v^2 exp(barrier (phi(s) - phi(s v))) dv
    double_weights = (weights[:, None] * weights[None, :]) * s * v * v
    rise = phi_s - phi_sv
    profile = nodes * nodes * (3.0 - 2.0 * nodes)
    return double_weights.ravel(), rise.ravel(), weights * nodes * nodes, profile


_DOUBLE_WEIGHTS, _RISE, _INNER_WEIGHTS, _PROFILE = _rule()


def _pocket_parts(barrier: NDArray[np.float64]) -> tuple[NDArray[np.float64], NDArray[np.float64]]:
    """For unit r_b and d0: the time spent reaching the rim from the centre,
    and the weight int_0^1 u^2 exp(-barrier phi(u)) du of the pocket."""
    flat = barrier.ravel()
    inside = np.empty(flat.shape, dtype=np.float64)
    weight = np.empty(flat.shape, dtype=np.float64)
    for start in range(0, flat.size, _CHUNK):
        part = flat[start : start + _CHUNK, None]
        inside[start : start + _CHUNK] = np.exp(part * _RISE[None, :]) @ _DOUBLE_WEIGHTS
        weight[start : start + _CHUNK] = np.exp(-part * _PROFILE[None, :]) @ _INNER_WEIGHTS
    return inside.reshape(barrier.shape), weight.reshape(barrier.shape)


def _absorbing_radius(radius: NDArray[np.float64], d0: NDArray[np.float64], dt: Any) -> NDArray[np.float64]:
    if dt is None:
        return radius
    step = np.asarray(dt, dtype=np.float64)
    if np.any(~(step >= 0.0)):
        raise ValueError("dt must be non-negative")
    return radius + OVERSHOOT * np.sqrt(2.0 * d0 * step)


def _scalar_exit_time(barrier: float, r_b: float, r_out: float, d0: float, dt: float | None) -> float:
    """The plain-float path of :func:`_exit_time`, without array overhead."""
    if not math.isfinite(barrier):
        raise ValueError("barrier must be finite")
    if not (0.0 < r_b < math.inf):
        raise ValueError("r_b must be finite and positive")
    if not (0.0 < d0 < math.inf):
        raise ValueError("d0 must be finite and positive")
    if not (r_b <= r_out < math.inf):
        raise ValueError("r_out must be finite and at least r_b")
    radius = r_out
    if dt is not None:
        if not (dt >= 0.0):
            raise ValueError("dt must be non-negative")
        radius = r_out + OVERSHOOT * math.sqrt(2.0 * d0 * dt)
    inside = float(np.exp(barrier * _RISE) @ _DOUBLE_WEIGHTS)
    weight = float(np.exp(-barrier * _PROFILE) @ _INNER_WEIGHTS)
    gap = radius - r_b
    inverse_gap = gap / (r_b * radius)
    outside = (
        math.exp(barrier) * (r_b**3 * weight) * inverse_gap + gap * (0.5 * (radius + r_b) - r_b * r_b / radius) / 3.0
    )
    return (r_b * r_b * inside + outside) / d0


def _exit_time(
    barrier: ArrayLike, r_b: ArrayLike, r_out: ArrayLike | None, d0: ArrayLike, dt: ArrayLike | None
) -> NDArray[np.float64] | float:
    scalars = (barrier, r_b, r_b if r_out is None else r_out, d0) + (() if dt is None else (dt,))
    if all(isinstance(a, (int, float, np.floating, np.integer)) for a in scalars):
        plain = [float(a) for a in scalars]  # type: ignore[arg-type]
        return _scalar_exit_time(plain[0], plain[1], plain[2], plain[3], None if dt is None else plain[4])
    b, rb, d = (np.asarray(a, dtype=np.float64) for a in (barrier, r_b, d0))
    outer = rb if r_out is None else np.asarray(r_out, dtype=np.float64)
    b, rb, outer, d = np.broadcast_arrays(b, rb, outer, d)
    if np.any(~np.isfinite(b)):
        raise ValueError("barrier must be finite")
    if np.any(~(rb > 0.0)) or np.any(~np.isfinite(rb)):
        raise ValueError("r_b must be finite and positive")
    if np.any(~(d > 0.0)) or np.any(~np.isfinite(d)):
        raise ValueError("d0 must be finite and positive")
    if r_out is not None and (np.any(~(outer >= rb)) or np.any(~np.isfinite(outer))):
        raise ValueError("r_out must be finite and at least r_b")
    radius = _absorbing_radius(outer, d, dt)
    inside, weight = _pocket_parts(b)
    # Beyond the rim the energy is flat at the barrier: with I(r_b) = r_b^3 weight,
    # int_{r_b}^R exp(B) I(y) / y^2 dy
    #   = exp(B) I(r_b) (1/r_b - 1/R) + ((R^2 - r_b^2) / 2 - r_b^3 (1/r_b - 1/R)) / 3,
    # with the differences written so that they keep their digits as R nears r_b.
    gap = radius - rb
    inverse_gap = gap / (rb * radius)
    outside = np.exp(b) * (rb**3 * weight) * inverse_gap + gap * (0.5 * (radius + rb) - rb * rb / radius) / 3.0
    time = (rb * rb * inside + outside) / d
    return float(time) if time.ndim == 0 else time


def residence_time_exact(
    barrier: ArrayLike, r_b: ArrayLike, d0: ArrayLike, dt: ArrayLike | None = None
) -> NDArray[np.float64] | float:
    """The mean time a ligand started at the pocket's centre takes to reach its
    rim, ``r_b``, under the pocket profile: what :func:`vesko.mean_residence_time`
    estimates when no replica is censored.

    Exact (to about 1e-13 relative for barriers up to 20 k_B T) for continuous
    Brownian motion. With ``dt``, the prediction for the Euler-Maruyama
    simulation with that step: the absorbing radius is pushed out by
    ``OVERSHOOT * sqrt(2 d0 dt)``, the energy staying flat at ``barrier`` beyond
    ``r_b``. That correction is first order in ``sqrt(dt)``; what remains is of
    order ``dt`` and grows with the barrier. Measured against long simulations
    (r_b = d0 = 1, 5,000 to 200,000 replicas): at dt = 1e-3 the corrected time
    matches within the sampling error (0.1-1.3 %, at most 1.5 standard errors)
    from 4 to 10 k_B T; at dt = 2e-3 it reads high by about 1 % at 4-6 k_B T, 3 %
    at 8 and 5 % at 10 k_B T; at dt = 1e-2 by 4 % at 4 k_B T and up to 27 % at
    10 k_B T, where the step itself is too coarse (see
    :func:`vesko_tools.timestep.check_timestep`). Without ``dt`` the continuous
    time lies 6-9 % below the simulation at dt = 1e-3.

    Every argument may be an array (broadcast together); the result is a float
    for scalar arguments and an array otherwise. Microseconds per barrier.
    """
    return _exit_time(barrier, r_b, None, d0, dt)


def bulk_escape_time_exact(
    barrier: ArrayLike, r_b: ArrayLike, r_out: ArrayLike, d0: ArrayLike, dt: ArrayLike | None = None
) -> NDArray[np.float64] | float:
    """The mean time a ligand started at the pocket's centre takes to reach the
    sphere of radius ``r_out >= r_b``, through the pocket profile and then a
    flat outside at ``barrier``: the escape to the bulk. With ``r_out == r_b``
    it is :func:`residence_time_exact`.

    ``dt`` pushes the absorbing radius ``r_out`` out by
    ``OVERSHOOT * sqrt(2 d0 dt)``, as for :func:`residence_time_exact`, whose
    accuracy statements hold here too. Arrays broadcast together.
    """
    return _exit_time(barrier, r_b, r_out, d0, dt)
