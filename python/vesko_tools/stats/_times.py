"""Escape times with their censoring flags, read from a sample or from arrays."""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Any, Protocol

import numpy as np
from numpy.typing import ArrayLike, NDArray


class SampleLike(Protocol):
    """What the statistics read from a per-replica sample: the replica values,
    whether each replica escaped (``None`` when unknown) and the simulated time
    window (``None`` when there was none)."""

    @property
    def values(self) -> ArrayLike: ...

    @property
    def escaped(self) -> ArrayLike | None: ...

    @property
    def cap(self) -> float | None: ...


SampleOrValues = SampleLike | ArrayLike


@dataclass(frozen=True)
class CensoredTimes:
    """Times of a sample, ready for the estimators.

    ``escaped[j]`` is False for a replica still bound when its simulation ended
    at ``times[j]``; ``cap`` is the end of the observation window, ``None`` when
    every replica escaped and no window was given.
    """

    times: NDArray[np.float64]
    escaped: NDArray[np.bool_]
    cap: float | None

    @property
    def n(self) -> int:
        return int(self.times.size)

    @property
    def n_escaped(self) -> int:
        return int(np.count_nonzero(self.escaped))

    @property
    def n_censored(self) -> int:
        return self.n - self.n_escaped

    @property
    def censored(self) -> bool:
        return self.n_escaped < self.n


def _is_sample(obj: Any) -> bool:
    # A numpy array has no `values`; a pandas Series has one and no `escaped`,
    # which reads the same way as a plain array.
    return hasattr(obj, "values") and not isinstance(obj, np.ndarray)


def censored_times(
    sample_or_values: SampleOrValues,
    escaped: ArrayLike | None = None,
    cap: float | None = None,
) -> CensoredTimes:
    """Read times, flags and cap, checking that they describe a censored sample.

    Arguments given explicitly win over the sample's attributes. With a cap and
    no flags, a time below the cap counts as escaped and a time at the cap as
    still bound. With flags and no cap, the window ends at the latest time.
    """
    if _is_sample(sample_or_values):
        raw: Any = sample_or_values.values  # type: ignore[union-attr]
        if escaped is None:
            escaped = getattr(sample_or_values, "escaped", None)
        if cap is None:
            cap = getattr(sample_or_values, "cap", None)
    else:
        raw = sample_or_values
    times = np.array(raw, dtype=np.float64, copy=True)
    if times.ndim != 1:
        raise ValueError("times must be a one-dimensional sequence")
    if times.size == 0:
        raise ValueError("no times: the sample is empty")
    if not bool(np.all(np.isfinite(times))) or bool(np.any(times < 0.0)):
        raise ValueError("times must be finite and non-negative")
    if cap is not None:
        cap = float(cap)
        if not (math.isfinite(cap) and cap > 0.0):
            raise ValueError("cap must be finite and positive")
        if bool(np.any(times > cap)):
            raise ValueError("a time exceeds the cap")
    if escaped is None:
        flags = times < cap if cap is not None else np.ones(times.shape, dtype=bool)
    else:
        flags = np.array(escaped, dtype=bool, copy=True)
        if flags.shape != times.shape:
            raise ValueError("escaped must hold one flag per time")
        if cap is None and not bool(np.all(flags)):
            cap = float(np.max(times))
            if cap == 0.0:
                raise ValueError("cap must be finite and positive")
    times.setflags(write=False)
    flags.setflags(write=False)
    return CensoredTimes(times, flags, cap)
