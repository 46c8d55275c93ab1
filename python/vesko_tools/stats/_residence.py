"""Mean residence time and off-rate from a possibly censored sample."""

from __future__ import annotations

import math
import warnings
from dataclasses import dataclass

import numpy as np
from numpy.typing import ArrayLike, NDArray

from ._bootstrap import check_confidence, check_n_boot
from ._seeding import check_seed, rng_keyword
from ._survival import TAIL_START, koff_from_parts, residence_from_parts, tail_parts
from ._times import CensoredTimes, SampleOrValues, censored_times

# Fewer escapes than this in the tail window leave the exit rate of the
# survivors unknown within any useful bound.
MIN_TAIL_ESCAPES = 5

# Resamples per pass, so that large samples do not resample all at once.
_RESAMPLED_ENTRIES = 1 << 20


class CensoringWarning(RuntimeWarning):
    """The censored replicas leave part of an estimate undetermined."""


@dataclass(frozen=True)
class ResidenceTime:
    """Mean residence time with a bootstrap interval, ``low <= value <= high``.

    ``restricted_mean`` is the model-free mean up to the cap (the area under the
    survival curve; the plain mean without censoring). With censored replicas,
    ``value`` adds to it the survivors' expected remaining time, ``1 / tail_rate``
    for the fraction ``survival_at_cap`` still bound, where ``tail_rate`` is the
    exit rate fitted on the ``tail_escapes`` escapes in the last third of the
    window. Without censoring ``tail_rate`` is ``None``.
    """

    value: float
    low: float
    high: float
    confidence: float
    n: int
    n_escaped: int
    cap: float | None
    restricted_mean: float
    survival_at_cap: float
    tail_escapes: int
    tail_rate: float | None
    n_boot: int

    @property
    def n_censored(self) -> int:
        return self.n - self.n_escaped


@dataclass(frozen=True)
class Koff:
    """Off-rate ``1 / residence time`` with the interval of the residence time
    inverted (``low`` is 0 where that interval is unbounded above)."""

    value: float
    low: float
    high: float
    confidence: float
    residence_time: ResidenceTime


def _reciprocal(x: float) -> float:
    return 0.0 if math.isinf(x) else math.inf if x == 0.0 else 1.0 / x


def _interval(data: CensoredTimes, confidence: float, n_boot: int, seed: int) -> tuple[float, float]:
    """Percentile bootstrap interval of the residence time over (time, escaped)
    pairs. With censoring the resampled statistic is the off-rate, finite even
    for resamples that leave survivors and no tail escape; percentiles commute
    with the reciprocal, so inverting its interval gives the residence time's."""
    from scipy import stats  # type: ignore[import-untyped, unused-ignore]

    if data.n < 2:
        return (float(data.times[0]),) * 2
    options = dict(
        n_resamples=n_boot,
        batch=max(1, _RESAMPLED_ENTRIES // data.n),
        vectorized=True,
        confidence_level=confidence,
        method="percentile",
        **rng_keyword(stats.bootstrap, seed),
    )
    if data.cap is None or not data.censored:
        result = stats.bootstrap((data.times,), np.mean, **options)
        return float(result.confidence_interval.low), float(result.confidence_interval.high)
    pairs = (data.times, data.escaped.astype(np.float64))
    result = stats.bootstrap(pairs, _CensoredRate(data.cap), paired=True, **options)
    k_low = float(result.confidence_interval.low)
    k_high = float(result.confidence_interval.high)
    return _reciprocal(k_high), _reciprocal(k_low)


class _CensoredRate:
    """The off-rate of resamples along an axis, for a fixed cap."""

    def __init__(self, cap: float) -> None:
        self.cap = cap

    def __call__(self, times: NDArray[np.float64], escaped: NDArray[np.float64], axis: int = -1) -> NDArray[np.float64]:
        times = np.moveaxis(times, axis, -1)
        escaped = np.moveaxis(escaped, axis, -1)
        return koff_from_parts(tail_parts(times, escaped, self.cap))


def residence_time(
    sample_or_values: SampleOrValues,
    escaped: ArrayLike | None = None,
    cap: float | None = None,
    confidence: float = 0.95,
    seed: int = 0,
    *,
    n_boot: int = 2000,
) -> ResidenceTime:
    """The mean residence time from a sample of escape times, some possibly
    censored (still bound when their simulation ended at ``cap``).

    ``sample_or_values`` is a replica sample (its ``values``, ``escaped`` and
    ``cap``) or an array of times; ``escaped`` and ``cap`` given here take
    precedence. With only a cap, a time below it counts as an escape.

    Without censoring the value is the plain mean. With censoring it is the
    area under the Kaplan-Meier survival curve up to the cap, plus the
    survivors' expected remaining time under an exponential tail whose rate is
    fitted on the escapes past two thirds of the cap (their number over the
    time spent at risk there): the first escapes come after a lag, which a
    single exponential fit would miss. Replacing the censored times by the cap
    would bias the mean low.

    The interval is a percentile bootstrap over (time, escaped) pairs with
    ``n_boot`` resamples drawn from ``seed``. With fewer than five escapes in
    the tail window the survivors' remaining time is not known: a
    :class:`CensoringWarning` says so and the upper bound is infinite (as is the
    value when the window saw no escape). When no replica escaped at all, the
    lower bound is the cap, which every replica outlived.
    """
    return _estimate(sample_or_values, escaped, cap, confidence, seed, n_boot, stacklevel=3)


def _estimate(
    sample_or_values: SampleOrValues,
    escaped: ArrayLike | None,
    cap: float | None,
    confidence: float,
    seed: int,
    n_boot: int,
    stacklevel: int,
) -> ResidenceTime:
    data = censored_times(sample_or_values, escaped, cap)
    confidence = check_confidence(confidence)
    n_boot = check_n_boot(n_boot)
    seed = check_seed(seed)
    tail_rate: float | None = None
    if data.censored:
        assert data.cap is not None
        parts = tail_parts(data.times, data.escaped.astype(np.float64), data.cap)
        value = float(residence_from_parts(parts))
        restricted = float(parts.restricted_mean)
        at_cap = float(parts.survival_at_cap)
        tail_escapes = int(parts.tail_escapes)
        exposure = float(parts.tail_exposure)
        tail_rate = tail_escapes / exposure if exposure > 0.0 else math.nan
    else:
        value = float(np.mean(data.times))
        restricted = value
        at_cap = 0.0
        tail_escapes = 0
    low, high = _interval(data, confidence, n_boot, seed)
    if data.censored and tail_escapes < MIN_TAIL_ESCAPES:
        assert data.cap is not None
        warnings.warn(
            f"only {tail_escapes} escapes in the tail window ({TAIL_START * data.cap:g}, {data.cap:g}], "
            f"too few to fit the exit rate of the {data.n_censored} replicas still bound at the cap: "
            "the residence time has no upper bound",
            CensoringWarning,
            stacklevel=stacklevel,
        )
        high = math.inf
    if math.isinf(low):
        # Every resample kept all its replicas bound.
        low = restricted
    return ResidenceTime(
        value=value,
        low=min(low, value),
        high=max(high, value),
        confidence=confidence,
        n=data.n,
        n_escaped=data.n_escaped,
        cap=data.cap,
        restricted_mean=restricted,
        survival_at_cap=at_cap,
        tail_escapes=tail_escapes,
        tail_rate=tail_rate,
        n_boot=n_boot,
    )


def koff(
    sample_or_values: SampleOrValues,
    escaped: ArrayLike | None = None,
    cap: float | None = None,
    confidence: float = 0.95,
    seed: int = 0,
    *,
    n_boot: int = 2000,
) -> Koff:
    """The off-rate ``1 / residence time``, with the same arguments and
    estimate as :func:`residence_time` and its interval inverted."""
    tau = _estimate(sample_or_values, escaped, cap, confidence, seed, n_boot, stacklevel=3)
    return Koff(
        value=_reciprocal(tau.value),
        low=_reciprocal(tau.high),
        high=_reciprocal(tau.low),
        confidence=tau.confidence,
        residence_time=tau,
    )
