"""Is the time step small enough? Checks before a run and a convergence test.

vesko integrates overdamped Langevin dynamics with the explicit Euler-Maruyama
step ``x += d0 * F * dt + N(0, 2 d0 dt)`` per axis. Two things go wrong when
``dt`` is too large for the model's length scale:

* the noise of one step, ``sqrt(6 d0 dt)`` in three dimensions, is no longer
  small beside the pocket radius ``r_b`` or the crowder diameter ``sigma``, so
  the walk resolves neither the pocket nor the crowders, and first-passage
  times are biased (a discretely monitored exit is noticed late: the bias
  shrinks only like ``sqrt(dt)``);
* the force-driven displacement of one step, ``d0 * F * dt``, is a large
  fraction of that length. In the pocket the force is bounded; near a crowder
  the Weeks-Chandler-Andersen force grows like ``r**-13``, so a step that lands
  a tracer slightly inside a core is followed by a kick that flings it across
  the box, and one such replica can dominate a mean squared displacement.

:func:`check_timestep` estimates both displacements before a run and warns with
:class:`TimestepWarning`; :func:`timestep_convergence` repeats a computation at
``dt``, ``dt/2``, ``dt/4`` and extrapolates in ``sqrt(dt)``.
"""

from __future__ import annotations

import inspect
import math
import statistics
import warnings
from collections.abc import Callable, Sequence
from dataclasses import dataclass
from typing import Any

__all__ = [
    "BOUNDARY_SHIFT_FACTOR",
    "ConvergenceReport",
    "TimestepCheck",
    "TimestepWarning",
    "check_timestep",
    "timestep_convergence",
    "wca_force",
]

#: A boundary monitored only at the end of each step is crossed, on average, as
#: if it stood this many step deviations ``sqrt(2 d0 dt)`` further out
#: (``-zeta(1/2) / sqrt(2 pi)``, the overshoot constant of a Gaussian random
#: walk).
BOUNDARY_SHIFT_FACTOR = 0.5825971579390106

# How deep below contact a tracer is looked for when the crowder force is
# estimated: a step's noise along the line of centres exceeds three deviations
# once in about 740 steps, which every long trajectory near a crowder sees.
_OVERLAP_DEVIATIONS = 3.0
# The overlap estimate never goes deeper than half the core; beyond that any dt
# is plainly too large anyway, and the force formula would only overflow.
_DEEPEST_CONTACT = 0.5
# 2**(1/6): the WCA cut-off in units of sigma.
_WCA_CUTOFF = 1.122462048309373


class TimestepWarning(UserWarning):
    """The time step is too large for the model's length scale, or results
    have not converged in the time step."""


@dataclass(frozen=True)
class TimestepCheck:
    """What :func:`check_timestep` found.

    Attributes
    ----------
    model : str
        ``"pocket"`` or ``"crowders"``.
    d0, dt : float
        The diffusion coefficient and time step checked.
    length : float
        The length scale the displacements are compared with: ``r_b`` for the
        pocket, ``sigma`` for crowders.
    random_step : float
        Root-mean-square displacement of one step's noise, ``sqrt(6 d0 dt)``.
    force : float
        The largest force the model is expected to exert (in kT per length
        unit): ``1.5 |barrier| / r_b`` plus the push ``accel`` in the pocket,
        the WCA force at a plausible overlap among crowders.
    force_step : float
        Displacement driven by that force in one step, ``d0 * force * dt``.
    max_fraction : float
        The largest acceptable ratio of a step to ``length``.
    suggested_dt : float
        The largest time step that passes both tests (``inf`` when ``d0`` is
        zero).
    boundary_shift : float or None
        For the pocket: how far out the rim effectively stands because escape
        is tested only after each step, ``BOUNDARY_SHIFT_FACTOR * sqrt(2 d0
        dt)``. A free escape from the centre then takes about ``(1 + shift /
        r_b)**2`` times as long as in continuous time. ``None`` for crowders.
    problems : tuple of str
        One message per failed test; empty when the time step passes.
    """

    model: str
    d0: float
    dt: float
    length: float
    random_step: float
    force: float
    force_step: float
    max_fraction: float
    suggested_dt: float
    boundary_shift: float | None
    problems: tuple[str, ...]

    @property
    def random_fraction(self) -> float:
        """``random_step / length``."""
        return self.random_step / self.length

    @property
    def force_fraction(self) -> float:
        """``force_step / length``."""
        return self.force_step / self.length

    @property
    def ok(self) -> bool:
        """True when both displacements are within ``max_fraction * length``."""
        return not self.problems


def wca_force(r: float, sigma: float, eps: float) -> float:
    """Magnitude of the WCA force between centres at distance ``r``.

    ``24 eps (2 (sigma/r)**12 - (sigma/r)**6) / r`` inside the cut-off
    ``2**(1/6) sigma``, zero beyond it.
    """
    if r >= _WCA_CUTOFF * sigma:
        return 0.0
    s6 = (sigma / r) ** 6
    return 24.0 * eps * (2.0 * s6 * s6 - s6) / r


def _crowder_force(d0: float, dt: float, sigma: float, eps: float) -> float:
    """The WCA force a tracer meets after one unlucky step from contact."""
    depth = _OVERLAP_DEVIATIONS * math.sqrt(2.0 * d0 * dt)
    r = max(sigma - depth, _DEEPEST_CONTACT * sigma)
    return wca_force(r, sigma, abs(eps))


def _require(condition: bool, message: str) -> None:
    if not condition:
        raise ValueError(message)


def _finite_positive(name: str, value: float) -> float:
    value = float(value)
    _require(math.isfinite(value) and value > 0.0, f"{name} must be finite and positive, got {value!r}")
    return value


def _largest_dt(passes: Callable[[float], bool], upper: float) -> float:
    """Largest dt in (0, upper] for which the monotone test ``passes`` holds."""
    if passes(upper):
        return upper
    low, high = 0.0, upper
    for _ in range(200):
        middle = 0.5 * (low + high)
        if passes(middle):
            low = middle
        else:
            high = middle
        if high - low <= 1e-6 * high:
            break
    return low


def check_timestep(
    d0: float,
    dt: float,
    *,
    barrier: float | None = None,
    r_b: float | None = None,
    accel: float = 0.0,
    sigma: float | None = None,
    eps: float | None = None,
    max_fraction: float = 0.1,
    warn: bool = True,
) -> TimestepCheck:
    """Check that one Brownian step is small beside the model's length scale.

    Give either the pocket (``barrier`` and ``r_b``, and ``accel`` for a
    tauRAMD push) or the crowders (``sigma`` and ``eps``), in the units of the
    corresponding vesko call.

    Two displacements of one step are compared with the length scale ``L``
    (``r_b`` or ``sigma``):

    * the random one, ``sqrt(6 d0 dt)``;
    * the force-driven one, ``d0 * F * dt``. In the pocket ``F`` is the
      largest force of the profile, ``1.5 |barrier| / r_b`` half-way to the
      rim, plus ``accel``. Among crowders the WCA force has no bound, so ``F``
      is its value at a plausible overlap: the depth below contact that one
      step's noise reaches once in several hundred steps, three deviations
      ``sqrt(2 d0 dt)``.

    Parameters
    ----------
    d0 : float
        Diffusion coefficient (length squared per time unit).
    dt : float
        Time step.
    barrier, r_b : float, optional
        Barrier height (kT) and pocket radius.
    accel : float, optional
        Magnitude of a tauRAMD push (kT per length unit); 0 for none.
    sigma, eps : float, optional
        Crowder diameter (the WCA length) and WCA energy (kT).
    max_fraction : float, optional
        The largest acceptable displacement of one step, as a fraction of
        ``L``. The default 0.1 keeps crowded runs free of flung tracers and
        first-passage times within a few per cent of their ``dt -> 0`` limit;
        use :func:`timestep_convergence` to measure the remaining bias.
    warn : bool, optional
        Issue a :class:`TimestepWarning` when a test fails (default True).

    Returns
    -------
    TimestepCheck
        The displacements, the verdict and the largest passing ``dt``.

    Raises
    ------
    ValueError
        When neither or both models are given, or a parameter is out of range.

    Warns
    -----
    TimestepWarning
        When a displacement exceeds ``max_fraction * L``.

    Examples
    --------
    >>> from vesko_tools.timestep import check_timestep
    >>> check = check_timestep(1.0, 1e-3, sigma=1.0, eps=1.0, warn=False)
    >>> check.ok, round(check.force_fraction, 2), round(check.suggested_dt, 6)
    (False, 0.25, 0.000639)
    >>> check_timestep(1.0, 1e-4, barrier=6.0, r_b=1.0).ok
    True
    """
    pocket = barrier is not None or r_b is not None
    crowders = sigma is not None or eps is not None
    _require(pocket != crowders, "give either the pocket (barrier, r_b) or the crowders (sigma, eps)")
    d0 = float(d0)
    _require(math.isfinite(d0) and d0 >= 0.0, f"d0 must be finite and non-negative, got {d0!r}")
    dt = _finite_positive("dt", dt)
    max_fraction = _finite_positive("max_fraction", max_fraction)
    model = _pocket(barrier, r_b, accel) if pocket else _crowders(d0, sigma, eps)

    force = model.force_at(dt)
    random_step = math.sqrt(6.0 * d0 * dt)
    force_step = d0 * force * dt
    limit = max_fraction * model.length
    suggested = _suggested_dt(model, d0, limit)
    problems = _problems(model, dt, random_step, force_step, limit, max_fraction)
    if problems and warn:
        warnings.warn(
            "; ".join(problems) + f". Use dt <= {suggested:.3g}.",
            TimestepWarning,
            stacklevel=2,
        )

    shift = BOUNDARY_SHIFT_FACTOR * math.sqrt(2.0 * d0 * dt) if model.name == "pocket" else None
    return TimestepCheck(
        model=model.name,
        d0=d0,
        dt=dt,
        length=model.length,
        random_step=random_step,
        force=force,
        force_step=force_step,
        max_fraction=max_fraction,
        suggested_dt=suggested,
        boundary_shift=shift,
        problems=tuple(problems),
    )


@dataclass(frozen=True)
class _Model:
    """The model a time step is checked against: its length scale, the force
    it exerts after a step of a given size, and how messages name it."""

    name: str  # "pocket" or "crowders"
    length: float
    force_at: Callable[[float], float]
    where: str  # "a pocket of r_b = 1", for messages
    unit: str  # the name of the length, for messages


def _pocket(barrier: float | None, r_b: float | None, accel: float) -> _Model:
    """The pocket's arguments checked; its force is the largest of the
    profile, half-way to the rim, plus the push, whatever the step."""
    _require(barrier is not None and r_b is not None, "the pocket needs both barrier and r_b")
    barrier = float(barrier)  # type: ignore[arg-type]
    _require(math.isfinite(barrier), f"barrier must be finite, got {barrier!r}")
    length = _finite_positive("r_b", r_b)  # type: ignore[arg-type]
    accel = float(accel)
    _require(not math.isinf(accel), f"accel must be finite, got {accel!r}")
    push = max(0.0, accel)  # as in the module: no push unless accel > 0
    force = 1.5 * abs(barrier) / length + push
    return _Model("pocket", length, lambda step: force, f"a pocket of r_b = {length:g}", "r_b")


def _crowders(d0: float, sigma: float | None, eps: float | None) -> _Model:
    """The crowders' arguments checked; their force is the WCA force after an
    unlucky step of the given size from contact."""
    _require(sigma is not None and eps is not None, "the crowders need both sigma and eps")
    length = _finite_positive("sigma", sigma)  # type: ignore[arg-type]
    eps = float(eps)  # type: ignore[arg-type]
    _require(math.isfinite(eps), f"eps must be finite, got {eps!r}")

    def force_at(step: float) -> float:
        return _crowder_force(d0, step, length, eps)

    return _Model("crowders", length, force_at, f"crowders of sigma = {length:g}", "sigma")


def _suggested_dt(model: _Model, d0: float, limit: float) -> float:
    """The largest time step whose noise and force-driven displacements both
    stay within ``limit`` (``inf`` without diffusion)."""
    if d0 == 0.0:
        return math.inf
    by_noise = limit * limit / (6.0 * d0)
    return _largest_dt(lambda step: d0 * model.force_at(step) * step <= limit, by_noise)


def _problems(
    model: _Model, dt: float, random_step: float, force_step: float, limit: float, max_fraction: float
) -> list[str]:
    """One message per displacement beyond ``limit``."""
    length, where, unit = model.length, model.where, model.unit
    problems = []
    if random_step > limit:
        problems.append(
            f"dt = {dt:g} is too large for {where}: one step's random displacement "
            f"sqrt(6 d0 dt) = {random_step:.3g} is {random_step / length:.2g} {unit} "
            f"(more than {max_fraction:g} {unit})"
        )
    if force_step > limit:
        consequence = (
            "a step can land the tracer deep inside a crowder's core and fling it across the box"
            if model.name == "crowders"
            else "the explicit step overshoots the pocket's profile"
        )
        problems.append(
            f"dt = {dt:g} is too large for {where}: one step's force-driven displacement "
            f"d0 F dt = {force_step:.3g} is {force_step / length:.2g} {unit} "
            f"(more than {max_fraction:g} {unit}); {consequence}"
        )
    return problems


@dataclass(frozen=True)
class ConvergenceReport:
    """What :func:`timestep_convergence` measured.

    Attributes
    ----------
    dts : tuple of float
        The time steps, from the largest down.
    values : tuple of float
        The result at each time step.
    stderrs : tuple of float or None
        The standard error of each value, when known (from several seeds, or
        returned by the computation); otherwise ``None``.
    order : float
        The assumed order of convergence ``p``: values approach their limit
        like ``dt**p``.
    extrapolated : float
        The Richardson extrapolation to ``dt = 0`` from the two smallest
        steps: ``(2**p v_fine - v_coarse) / (2**p - 1)``.
    extrapolated_stderr : float or None
        Its standard error, when the values have one (treating the levels as
        independent, which is safe: their noise is at most weakly correlated).
    error : float
        The estimated discretisation error of the finest value,
        ``v_fine - extrapolated``.
    observed_order : float
        ``log2`` of the ratio of successive differences: close to ``order``
        when the values follow the assumed law. NaN with fewer than three
        levels or when the differences change sign (noise or non-monotone
        convergence).
    rtol : float
        The relative tolerance of the verdict.
    """

    dts: tuple[float, ...]
    values: tuple[float, ...]
    stderrs: tuple[float, ...] | None
    order: float
    extrapolated: float
    extrapolated_stderr: float | None
    error: float
    observed_order: float
    rtol: float

    @property
    def relative_error(self) -> float:
        """``|error / extrapolated|``: the finest value's relative bias."""
        return abs(self.error / self.extrapolated) if self.extrapolated != 0.0 else math.inf

    @property
    def error_stderr(self) -> float | None:
        """The standard error of ``error``, when the values have one."""
        if self.stderrs is None:
            return None
        ratio = 2.0**self.order
        coarse, fine = self.stderrs[-2], self.stderrs[-1]
        return float(math.hypot(coarse, fine) / (ratio - 1.0))

    @property
    def converged(self) -> bool:
        """True when the finest value is within ``rtol`` of the extrapolation."""
        return self.relative_error <= self.rtol

    @property
    def noise_limited(self) -> bool:
        """True when the noise of the values hides a bias of size ``rtol``: the
        standard error of ``error`` exceeds ``rtol * |extrapolated|``, so
        the verdict says little until the runs have more replicas."""
        spread = self.error_stderr
        return spread is not None and spread > self.rtol * abs(self.extrapolated)

    def __str__(self) -> str:
        lines = [f"{'dt':>12} {'value':>14} {'stderr':>12}"]
        for i, (step, value) in enumerate(zip(self.dts, self.values)):
            spread = f"{self.stderrs[i]:12.4g}" if self.stderrs is not None else f"{'-':>12}"
            lines.append(f"{step:12.4g} {value:14.6g} {spread}")
        extrapolated_spread = f" +/- {self.extrapolated_stderr:.3g}" if self.extrapolated_stderr is not None else ""
        lines.append(f"{'0 (extrap.)':>12} {self.extrapolated:14.6g}{extrapolated_spread}")
        verdict = "converged" if self.converged else "not converged"
        lines.append(
            f"finest value off by {100 * self.relative_error:.2g} % (rtol {100 * self.rtol:g} %): {verdict}; "
            f"observed order {self.observed_order:.2g} (assumed {self.order:g})"
        )
        if self.noise_limited:
            lines.append("the noise of the values exceeds the tolerance: use more replicas")
        return "\n".join(lines)


# Step counts that set a run's duration: scaled with 1/dt so that each level
# simulates the same time.
_STEP_COUNTS = ("steps", "max_steps")


def _name(function: Callable[..., Any]) -> str:
    return getattr(function, "__name__", "the function")


def _value_and_stderr(result: Any) -> tuple[float, float | None]:
    if isinstance(result, tuple):
        _require(len(result) == 2, "the computation must return a value or a (value, stderr) pair")
        return float(result[0]), float(result[1])
    return float(result), None


def timestep_convergence(
    function: Callable[..., Any],
    /,
    *args: Any,
    levels: int = 3,
    order: float = 0.5,
    rtol: float = 0.02,
    seeds: Sequence[int] | None = None,
    warn: bool = True,
    **kwargs: Any,
) -> ConvergenceReport:
    """Repeat a computation at ``dt``, ``dt/2``, ``dt/4`` and test convergence.

    ``function`` is called with ``args`` and ``kwargs`` as given, which must
    include its parameter ``dt``; each further level halves ``dt`` and doubles
    ``steps`` or ``max_steps`` when the function has such a parameter (so
    every level simulates the same time span), keeping every other argument,
    the seed included. This fits the vesko functions directly::

        timestep_convergence(vesko.mean_residence_time, 4.0, 1.0, 1.0, dt=1e-3,
                             max_steps=10**6, replicas=20_000, seed=7)

    as well as any callable of ``dt`` alone (``lambda dt: ...``), which may
    return a value or a ``(value, stderr)`` pair.

    Exit and residence times converge like ``sqrt(dt)`` (``order=0.5``, the
    default): a discretely monitored boundary is crossed late by a fraction of
    the step's deviation. Mean squared displacements of a smooth force field
    converge like ``dt`` (``order=1``). With that law the two smallest steps
    give a Richardson extrapolation to ``dt = 0``, and the difference between
    the finest value and the extrapolation estimates the finest value's bias.

    Parameters
    ----------
    function : callable
        The computation; it must accept ``dt`` (by name or position).
    *args, **kwargs
        Its arguments at the coarsest level.
    levels : int, optional
        Number of time steps, at least 2 (default 3: ``dt``, ``dt/2``,
        ``dt/4``).
    order : float, optional
        Assumed order of convergence in ``dt`` (default 0.5).
    rtol : float, optional
        Relative bias of the finest value that counts as converged (default
        0.02).
    seeds : sequence of int, optional
        Run each level once per seed (the function needs a ``seed``
        parameter) and use the mean, with its standard error from the spread
        across seeds. The same seeds serve every level.
    warn : bool, optional
        Issue a :class:`TimestepWarning` when the result has not converged
        (default True).

    Returns
    -------
    ConvergenceReport
        The values per level, the extrapolation and the verdict; ``print`` it
        for a table.

    Warns
    -----
    TimestepWarning
        When the finest value is off the extrapolation by more than ``rtol``.

    Notes
    -----
    Runs with the same seed at different ``dt`` are *different* trajectories
    (a halved step reads the same random numbers at twice the rate), so their
    noise is almost independent: without ``seeds`` or a returned standard
    error, a difference between levels cannot be told apart from noise. The
    extrapolation amplifies noise, by about ``3.4`` times the values'
    standard error for ``order=0.5``; :attr:`ConvergenceReport.noise_limited`
    says when that hides the bias being tested.

    Examples
    --------
    >>> from vesko_tools.timestep import timestep_convergence
    >>> report = timestep_convergence(lambda dt: 1.0 + 0.5 * dt**0.5, dt=1e-2, warn=False)
    >>> round(report.extrapolated, 12), report.converged
    (1.0, False)
    """
    _require(isinstance(levels, int) and levels >= 2, f"levels must be an integer of at least 2, got {levels!r}")
    order = _finite_positive("order", order)
    rtol = _finite_positive("rtol", rtol)
    signature, given, seeds = _bind_computation(function, args, kwargs, seeds)
    _require("dt" in given, "give dt, the coarsest time step")
    dt = _finite_positive("dt", given["dt"])

    dts = [dt / 2**level for level in range(levels)]
    measured = [_measure_level(function, signature, given, dt, level, seeds) for level in range(levels)]
    values = [value for value, _ in measured]
    stderrs = [stderr for _, stderr in measured]
    report = _report(dts, values, stderrs, order, rtol)
    if warn and not report.converged:
        warnings.warn(
            f"not converged in dt: the value at dt = {dts[-1]:g} is off its extrapolation to dt = 0 "
            f"by {100 * report.relative_error:.2g} % (rtol {100 * rtol:g} %); use a smaller dt",
            TimestepWarning,
            stacklevel=2,
        )
    return report


def _bind_computation(
    function: Callable[..., Any], args: tuple[Any, ...], kwargs: dict[str, Any], seeds: Sequence[int] | None
) -> tuple[inspect.Signature, dict[str, Any], list[int] | None]:
    """The computation's signature, the arguments given to it by name, and
    the seeds, each checked against it."""
    try:
        signature = inspect.signature(function)
    except (TypeError, ValueError) as error:
        raise TypeError(f"cannot read the parameters of {function!r}") from error
    _require("dt" in signature.parameters, "the function has no parameter named dt")
    if seeds is not None:
        seeds = list(seeds)
        _require(len(seeds) >= 2, "give at least two seeds, or none")
        _require("seed" in signature.parameters, "seeds given, but the function has no parameter named seed")
    try:
        given = signature.bind_partial(*args, **kwargs).arguments
    except TypeError as error:
        raise TypeError(f"the arguments do not fit {_name(function)}: {error}") from None
    return signature, dict(given), seeds


def _call_level(
    function: Callable[..., Any],
    signature: inspect.Signature,
    given: dict[str, Any],
    dt: float,
    level: int,
    seed: int | None,
) -> tuple[float, float | None]:
    """One run at ``dt / 2**level``, the step counts scaled to keep the
    simulated time, with ``seed`` when given: its value and stderr."""
    arguments = dict(given)
    factor = 2**level
    arguments["dt"] = dt / factor
    for name in _STEP_COUNTS:
        if name in arguments:
            arguments[name] = int(arguments[name]) * factor
    if seed is not None:
        arguments["seed"] = seed
    try:
        bound = signature.bind_partial()
        bound.arguments.update(arguments)
        signature.bind(*bound.args, **bound.kwargs)
    except TypeError as error:
        raise TypeError(f"the arguments do not fit {_name(function)}: {error}") from None
    return _value_and_stderr(function(*bound.args, **bound.kwargs))


def _measure_level(
    function: Callable[..., Any],
    signature: inspect.Signature,
    given: dict[str, Any],
    dt: float,
    level: int,
    seeds: list[int] | None,
) -> tuple[float, float | None]:
    """The value at one level, and its standard error: the run's own, or the
    spread of the means over ``seeds``."""
    if seeds is None:
        return _call_level(function, signature, given, dt, level, None)
    per_seed = [_call_level(function, signature, given, dt, level, seed)[0] for seed in seeds]
    return statistics.fmean(per_seed), statistics.stdev(per_seed) / math.sqrt(len(per_seed))


def _report(
    dts: list[float], values: list[float], stderrs: list[float | None], order: float, rtol: float
) -> ConvergenceReport:
    """The Richardson extrapolation of the two finest values and the order
    the last three show."""
    ratio = 2.0**order
    coarse, fine = values[-2], values[-1]
    extrapolated = (ratio * fine - coarse) / (ratio - 1.0)
    known = [s for s in stderrs if s is not None]
    extrapolated_stderr = None
    if len(known) == len(stderrs):
        extrapolated_stderr = math.hypot(ratio * known[-1], known[-2]) / (ratio - 1.0)
    observed = math.nan
    if len(values) >= 3:
        first, second = values[-3] - values[-2], values[-2] - values[-1]
        if first != 0.0 and second != 0.0 and (first > 0.0) == (second > 0.0):
            observed = math.log2(first / second)
    return ConvergenceReport(
        dts=tuple(dts),
        values=tuple(values),
        stderrs=tuple(known) if len(known) == len(stderrs) else None,
        order=order,
        extrapolated=extrapolated,
        extrapolated_stderr=extrapolated_stderr,
        error=fine - extrapolated,
        observed_order=observed,
        rtol=rtol,
    )
