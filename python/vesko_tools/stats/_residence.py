"""Mean residence time and off-rate from a possibly censored sample."""

from __future__ import annotations

import math
import warnings
from collections.abc import Mapping
from dataclasses import dataclass
from typing import Any

import numpy as np
from numpy.typing import ArrayLike, NDArray

from .._progress import pieces
from ._bootstrap import check_confidence, check_n_boot
from ._seeding import check_seed
from ._survival import Groups, grouped, grouped_parts, residence_from_parts, tail_start
from ._times import CensoredTimes, SampleOrValues, censored_times

# Fewer escapes than this in the tail window leave the exit rate of the
# survivors unknown within any useful bound.
MIN_TAIL_ESCAPES = 5

# Fewer escapes than this in the tail window fit the exit rate of the
# survivors loosely: the inverse of a rate fitted on k escapes reads high by
# about 1 / k of the survivors' share, and the interval covers less often.
TRUSTED_TAIL_ESCAPES = 20

# Resamples per native call: bounds the call's own output buffer.
_RESAMPLES_PER_CALL = 1 << 16


class CensoringWarning(RuntimeWarning):
    """The censored replicas leave part of an estimate undetermined."""


@dataclass(frozen=True)
class ResidenceTime:
    """Mean residence time with a bootstrap interval, ``low <= value <= high``.

    ``restricted_mean`` is the model-free mean up to the cap (the area under the
    survival curve; the plain mean without censoring). With censored replicas,
    ``value`` adds to it the survivors' expected remaining time, ``1 / tail_rate``
    for the fraction ``survival_at_cap`` still bound, where ``tail_rate`` is the
    exit rate fitted on the ``tail_escapes`` escapes in the tail window
    ``(tail_start, cap]``. Without censoring ``tail_rate`` and ``tail_start``
    are ``None``. :attr:`koff` is the off-rate of the same estimate.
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
    tail_start: float | None = None

    @property
    def n_censored(self) -> int:
        return self.n - self.n_escaped

    @property
    def koff(self) -> Koff:
        """The off-rate ``1 / value`` with this interval inverted, computed
        from this result alone."""
        return Koff(
            value=_reciprocal(self.value),
            low=_reciprocal(self.high),
            high=_reciprocal(self.low),
            confidence=self.confidence,
            residence_time=self,
        )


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


def _percentiles(values: NDArray[np.float64], confidence: float) -> tuple[float, float]:
    alpha = 0.5 * (1.0 - confidence)
    low, high = np.percentile(values, [100.0 * alpha, 100.0 * (1.0 - alpha)])
    return float(low), float(high)


def _interval(
    data: CensoredTimes,
    groups: Groups,
    start: float,
    confidence: float,
    n_boot: int,
    seed: int,
    progress: bool | Mapping[str, Any],
) -> tuple[float, float]:
    """Percentile bootstrap interval of the residence time over (time, escaped)
    pairs, each resample a vector of counts over the distinct values. With
    censoring the resampled statistic is the off-rate (the tail window fixed
    where the sample put it), finite even for resamples that leave survivors
    and no tail escape; percentiles commute with the reciprocal, so inverting
    its interval gives the residence time's."""
    from .. import _native

    if data.n < 2:
        return (float(data.times[0]),) * 2
    resampled = np.empty(n_boot, dtype=np.float64)
    censored = data.cap is not None and data.censored
    for begin, end in pieces(n_boot, progress, "resample", "bootstrap", _RESAMPLES_PER_CALL):
        if censored:
            assert data.cap is not None
            raw = _native.resample_off_rates(*groups.raw, data.cap, start, seed, begin, end - begin)
        else:
            raw = _native.resample_means(*groups.raw, seed, begin, end - begin)
        resampled[begin:end] = np.frombuffer(raw, dtype=np.float64)
    low, high = _percentiles(resampled, confidence)
    if not censored:
        return low, high
    return _reciprocal(high), _reciprocal(low)


def residence_time(
    sample_or_values: SampleOrValues,
    escaped: ArrayLike | None = None,
    cap: float | None = None,
    confidence: float = 0.95,
    seed: int = 0,
    *,
    n_boot: int = 2000,
    progress: bool | Mapping[str, Any] = False,
) -> ResidenceTime:
    """The mean residence time from a sample of escape times, some possibly
    censored (still bound when their simulation ended at ``cap``).

    ``sample_or_values`` is a replica sample (its ``values``, ``escaped`` and
    ``cap``) or an array of times; ``escaped`` and ``cap`` given here take
    precedence. With only a cap, a time below it counts as an escape.

    Without censoring the value is the plain mean. With censoring it is the
    area under the Kaplan-Meier survival curve up to the cap, plus the
    survivors' expected remaining time under an exponential tail whose rate is
    fitted on the escapes in a tail window (their number over the time spent
    at risk there): the first escapes come after a lag, which a single
    exponential fit would miss. The window is the last third of the cap, or,
    when that third holds fewer than 50 escapes, the window that holds the last
    50 escapes before the cap (never reaching into the first third of the
    cap), so that a nearly uncensored sample is not left with an unknown tail.
    Replacing the censored times by the cap would bias the mean low.

    The interval is a percentile bootstrap over (time, escaped) pairs with
    ``n_boot`` resamples drawn from ``seed``, computed natively on the shared
    worker pool (any pool size gives the same bits). With fewer than five
    escapes in the tail window the survivors' remaining time is not known: a
    :class:`CensoringWarning` says so and the upper bound is infinite (as is the
    value when the window saw no escape). With fewer than 20, a
    :class:`CensoringWarning` says that the tail is fitted on few escapes. When
    no replica escaped at all, the lower bound is the cap, which every replica
    outlived. ``progress=True`` (or a dict of tqdm options) shows a bar over
    the resamples.
    """
    return _estimate(sample_or_values, escaped, cap, confidence, seed, n_boot, progress, stacklevel=3)


def _estimate(
    sample_or_values: SampleOrValues,
    escaped: ArrayLike | None,
    cap: float | None,
    confidence: float,
    seed: int,
    n_boot: int,
    progress: bool | Mapping[str, Any],
    stacklevel: int,
) -> ResidenceTime:
    data = censored_times(sample_or_values, escaped, cap)
    confidence = check_confidence(confidence)
    n_boot = check_n_boot(n_boot)
    seed = check_seed(seed)
    groups = grouped(data.times, data.escaped)
    tail_rate: float | None = None
    start: float | None = None
    if data.censored:
        assert data.cap is not None
        start = tail_start(groups, data.cap)
        parts = grouped_parts(groups, data.cap, start)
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
    low, high = _interval(data, groups, 0.0 if start is None else start, confidence, n_boot, seed, progress)
    if data.censored and tail_escapes < TRUSTED_TAIL_ESCAPES:
        assert data.cap is not None and start is not None
        window = f"only {tail_escapes} escapes in the tail window ({start:g}, {data.cap:g}]"
        if tail_escapes < MIN_TAIL_ESCAPES:
            message = (
                f"{window}, too few to fit the exit rate of the {data.n_censored} replicas still bound at the cap: "
                "the residence time has no upper bound"
            )
            high = math.inf
        else:
            message = (
                f"{window}: the exit rate of the {data.n_censored} replicas still bound at the cap is fitted on "
                "few escapes, so the residence time may read high and its interval cover less often than asked"
            )
        warnings.warn(message, CensoringWarning, stacklevel=stacklevel)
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
        tail_start=start,
    )


def koff(
    sample_or_values: SampleOrValues | ResidenceTime,
    escaped: ArrayLike | None = None,
    cap: float | None = None,
    confidence: float = 0.95,
    seed: int = 0,
    *,
    n_boot: int = 2000,
    progress: bool | Mapping[str, Any] = False,
) -> Koff:
    """The off-rate ``1 / residence time``, with the same arguments and
    estimate as :func:`residence_time` and its interval inverted. Given a
    :class:`ResidenceTime` already computed, it inverts that one (the other
    arguments are not used), as its :attr:`ResidenceTime.koff` does."""
    if isinstance(sample_or_values, ResidenceTime):
        return sample_or_values.koff
    tau = _estimate(sample_or_values, escaped, cap, confidence, seed, n_boot, progress, stacklevel=3)
    return tau.koff
