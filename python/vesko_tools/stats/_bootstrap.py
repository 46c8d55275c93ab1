"""Seeded bootstrap intervals of any statistic."""

from __future__ import annotations

import inspect
import math
from collections.abc import Callable, Mapping
from dataclasses import dataclass
from typing import Any

import numpy as np
from numpy.typing import ArrayLike

from .._integers import integer
from .._progress import progress_bar
from ._seeding import rng_keyword

_METHODS = ("percentile", "basic", "BCa")


@dataclass(frozen=True)
class BootstrapInterval:
    """``estimate`` is the statistic of the values themselves; ``low`` and
    ``high`` bound the ``confidence`` interval from ``n_boot`` resamples."""

    estimate: float
    low: float
    high: float
    confidence: float
    n_boot: int
    method: str


def check_confidence(confidence: float) -> float:
    value = float(confidence)
    if not (0.0 < value < 1.0):
        raise ValueError("confidence must lie strictly between 0 and 1")
    return value


# Bytes the resampled arrays of one batch may take, at most (and at most the
# cap): a batch holds its indices and values and the statistic's temporaries.
_BATCH_BYTES = 32 << 20
_ARRAYS_PER_BATCH = 4


def resamples_per_batch(n: int) -> int:
    from .. import _native

    budget = min(_BATCH_BYTES, _native.max_bytes())
    return max(1, budget // (_ARRAYS_PER_BATCH * 8 * max(n, 1)))


def check_n_boot(n_boot: int) -> int:
    value = integer(n_boot, "n_boot must be an integer, not {type}")
    if value < 1:
        raise ValueError("n_boot must be at least 1")
    return value


def bootstrap(
    values: ArrayLike,
    statistic: Callable[..., Any] = np.mean,
    confidence: float = 0.95,
    seed: int = 0,
    *,
    n_boot: int = 2000,
    method: str = "percentile",
    progress: bool | Mapping[str, Any] = False,
) -> BootstrapInterval:
    """A seeded bootstrap confidence interval of ``statistic`` over ``values``.

    ``statistic`` maps a one-dimensional array to a number; one that takes an
    ``axis`` keyword (as ``numpy.mean`` and ``numpy.median`` do) is applied to
    many resamples at once, in batches that keep the resampled arrays within
    a few tens of MiB and within ``VESKO_MAX_BYTES`` (any ``n_boot`` is
    accepted). ``method`` is ``"percentile"`` (the default), ``"basic"`` or
    ``"BCa"`` (bias-corrected and accelerated). The result is a pure function
    of the values, the arguments and ``seed``. ``progress=True`` (or a dict of
    tqdm options) shows a bar over the statistic's evaluations.
    """
    from scipy import stats  # type: ignore[import-untyped, unused-ignore]

    data = np.asarray(values, dtype=np.float64)
    if data.ndim != 1:
        raise ValueError("values must be a one-dimensional sequence")
    if data.size == 0:
        raise ValueError("no values: the sample is empty")
    if method not in _METHODS:
        raise ValueError(f"method must be one of {', '.join(map(repr, _METHODS))}, not {method!r}")
    confidence = check_confidence(confidence)
    n_boot = check_n_boot(n_boot)
    estimate = float(statistic(data))
    if data.size == 1:
        # One value resamples to itself: the interval has no width.
        return BootstrapInterval(estimate, estimate, estimate, confidence, n_boot, method)
    total = n_boot + 1 + (data.size if method == "BCa" else 0)
    bar = progress_bar(total, progress, unit="resample", desc="bootstrap", unit_scale=True)
    try:
        result = _scipy_bootstrap(
            stats, data, statistic if bar is None else _counted(statistic, bar), n_boot, confidence, seed, method
        )
    finally:
        if bar is not None:
            bar.close()
    low = float(result.confidence_interval.low)
    high = float(result.confidence_interval.high)
    if math.isnan(low) or math.isnan(high):
        # BCa breaks down on a degenerate bootstrap distribution (scipy warns).
        spread = np.asarray(result.bootstrap_distribution, dtype=np.float64)
        if bool(np.all(spread == spread[0])):
            low = high = float(spread[0])
    return BootstrapInterval(estimate, low, high, confidence, n_boot, method)


def _scipy_bootstrap(
    stats: Any, data: np.ndarray, statistic: Callable[..., Any], n_boot: int, confidence: float, seed: int, method: str
) -> Any:
    return stats.bootstrap(
        (data,),
        statistic,
        n_resamples=n_boot,
        batch=resamples_per_batch(data.size),
        confidence_level=confidence,
        method=method,
        **rng_keyword(stats.bootstrap, seed),
    )


def _counted(statistic: Callable[..., Any], bar: Any) -> Callable[..., Any]:
    """``statistic`` advancing ``bar`` by the resamples of each call, with an
    ``axis`` parameter only when it has one (which tells scipy it is
    vectorised)."""
    try:
        vectorised = "axis" in inspect.signature(statistic).parameters
    except (TypeError, ValueError):  # no signature to read: called resample by resample
        vectorised = False
    if vectorised:

        def along_axis(sample: np.ndarray, axis: int = -1) -> Any:
            bar.update(int(np.prod(np.delete(np.shape(sample), axis))) if np.ndim(sample) > 1 else 1)
            return statistic(sample, axis=axis)

        return along_axis

    def one_by_one(sample: np.ndarray) -> Any:
        bar.update(1)
        return statistic(sample)

    return one_by_one
