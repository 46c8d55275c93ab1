"""The survival curve of a censored sample and the pieces of the residence-time
estimate, computed along the last axis so that bootstrap resamples are handled
in one pass."""

from __future__ import annotations

from dataclasses import dataclass
from typing import NamedTuple

import numpy as np
from numpy.typing import ArrayLike, NDArray

from ._times import SampleOrValues, censored_times

# The exit rate of the replicas left at the cap is fitted on the last third of
# the observation window, where the lag of the first escapes has died out...
TAIL_START = 2.0 / 3.0
# ...or, when that third holds fewer escapes than this, on the window that
# holds the last TAIL_TARGET escapes before the cap (a nearly uncensored sample
# has few escapes late but many before), never reaching into the first third
# of the cap, where the lag lives.
TAIL_TARGET = 50
TAIL_FLOOR = 1.0 / 3.0


@dataclass(frozen=True)
class SurvivalCurve:
    """Kaplan-Meier estimate of the fraction of replicas still bound.

    ``survival[j]`` holds from ``time[j]`` until the next time (a right-continuous
    step curve); ``time[0]`` is 0 with survival 1, and the other entries are the
    distinct escape times. ``cap`` ends the observation window (``None`` when
    every replica escaped), and ``survival_at_cap`` is the fraction still bound
    there.
    """

    time: NDArray[np.float64]
    survival: NDArray[np.float64]
    cap: float | None
    survival_at_cap: float
    n: int
    n_escaped: int


def survival_curve(
    sample_or_values: SampleOrValues,
    escaped: ArrayLike | None = None,
    cap: float | None = None,
) -> SurvivalCurve:
    """The Kaplan-Meier survival curve of a possibly censored sample of escape times
    (arguments as for :func:`residence_time`)."""
    data = censored_times(sample_or_values, escaped, cap)
    escape_times, escapes = np.unique(data.times[data.escaped], return_counts=True)
    # At risk at an escape time: every replica whose time is not earlier, so a
    # replica censored at that very time still counts.
    at_risk = data.n - np.searchsorted(np.sort(data.times), escape_times, side="left")
    survival = np.cumprod(1.0 - escapes / at_risk)
    time = np.concatenate(([0.0], escape_times))
    curve = np.concatenate(([1.0], survival))
    return SurvivalCurve(
        time=time,
        survival=curve,
        cap=data.cap,
        survival_at_cap=float(curve[-1]),
        n=data.n,
        n_escaped=data.n_escaped,
    )


class TailParts(NamedTuple):
    """Pieces of the estimate, each with the shape of the leading axes."""

    restricted_mean: NDArray[np.float64]  # area under the survival curve up to the cap
    survival_at_cap: NDArray[np.float64]
    tail_escapes: NDArray[np.float64]  # escapes in the tail window
    tail_exposure: NDArray[np.float64]  # time spent at risk in the tail window


def tail_parts(times: NDArray[np.float64], escaped: NDArray[np.float64], cap: float) -> TailParts:
    """Kaplan-Meier area up to ``cap``, survival at ``cap`` and the escape count and
    time at risk in the tail window, along the last axis of ``times`` and of
    ``escaped`` (1.0 for an escape, 0.0 for a censored replica)."""
    n = times.shape[-1]
    clipped = np.minimum(times, cap)
    # By time, escapes before censorings at the same time: a replica censored at
    # t was at risk of every escape at t.
    order = np.lexsort((1.0 - escaped, clipped), axis=-1)
    t = np.take_along_axis(clipped, order, axis=-1)
    e = np.take_along_axis(escaped, order, axis=-1)
    # Taking the escapes one at a time multiplies to the usual (1 - d / n) at
    # tied times, so no grouping is needed.
    at_risk = np.arange(n, 0, -1, dtype=np.float64)
    after = np.cumprod(1.0 - e / at_risk, axis=-1)
    before = np.concatenate((np.ones_like(after[..., :1]), after[..., :-1]), axis=-1)
    widths = np.diff(t, axis=-1, prepend=0.0)
    at_cap = after[..., -1]
    area = np.sum(before * widths, axis=-1) + at_cap * (cap - t[..., -1])
    start = TAIL_START * cap
    in_tail = (clipped > start) & (escaped > 0.0)
    tail_escapes = np.sum(in_tail, axis=-1, dtype=np.float64)
    exposure = np.sum(np.clip(clipped - start, 0.0, None), axis=-1)
    return TailParts(
        np.asarray(area, dtype=np.float64),
        np.asarray(at_cap, dtype=np.float64),
        np.asarray(tail_escapes, dtype=np.float64),
        np.asarray(exposure, dtype=np.float64),
    )


def residence_from_parts(parts: TailParts) -> NDArray[np.float64]:
    """Area up to the cap plus the survivors' expected remaining time ``1 / rate``
    under the tail's exponential: infinite when survivors remain and the tail
    window saw no escape."""
    area, at_cap, escapes, exposure = parts
    with np.errstate(divide="ignore", invalid="ignore"):
        remaining = np.where(escapes > 0.0, at_cap * exposure / escapes, np.inf)
        remaining = np.where(at_cap > 0.0, remaining, 0.0)
    return np.asarray(area + remaining, dtype=np.float64)


def koff_from_parts(parts: TailParts) -> NDArray[np.float64]:
    """The reciprocal of :func:`residence_from_parts`, finite even where the
    residence time is not (0 there), which keeps bootstrap quantiles exact."""
    area, at_cap, escapes, exposure = parts
    with np.errstate(divide="ignore", invalid="ignore"):
        rate = np.where(escapes > 0.0, escapes / (escapes * area + at_cap * exposure), 0.0)
        rate = np.where(at_cap > 0.0, rate, 1.0 / area)
    return np.asarray(rate, dtype=np.float64)


class Groups(NamedTuple):
    """A sample as its distinct (time, escaped) values and their counts, in
    Kaplan-Meier order (by time, escapes before censorings at equal times)."""

    time: NDArray[np.float64]
    escaped: NDArray[np.bool_]
    counts: NDArray[np.uint64]
    raw: tuple[bytearray, bytearray, bytearray]  # the same, as the native resampling reads them


def grouped(times: NDArray[np.float64], escaped: NDArray[np.bool_]) -> Groups:
    from .. import _native

    raw = _native.group_times(times.data, escaped.view(np.uint8).data)
    return Groups(
        np.frombuffer(raw[0], dtype=np.float64),
        np.frombuffer(raw[1], dtype=np.bool_),
        np.frombuffer(raw[2], dtype=np.uint64),
        raw,
    )


def tail_start(groups: Groups, cap: float) -> float:
    """Where the tail window (start, cap] begins: the last third of the cap, or
    an earlier start that holds the last TAIL_TARGET escapes when the last
    third holds fewer, but never before TAIL_FLOOR * cap."""
    third = TAIL_START * cap
    escape_times = groups.time[groups.escaped]
    escape_counts = groups.counts[groups.escaped]
    late = np.cumsum(escape_counts[::-1])  # escapes at or after each escape time, latest first
    if late.size == 0 or int(late[-1]) < TAIL_TARGET:
        return third
    # The window opens just after the escape time before the latest one with
    # at least TAIL_TARGET escapes at or after it.
    k = int(np.searchsorted(late, TAIL_TARGET, side="left"))
    before = float(escape_times[::-1][k + 1]) if k + 1 < late.size else 0.0
    return float(max(TAIL_FLOOR * cap, min(third, before)))


def grouped_parts(groups: Groups, cap: float, start: float) -> TailParts:
    """The pieces of the estimate from the groups, as the native resampling
    computes them for each resample."""
    count = groups.counts.astype(np.float64)
    at_risk = float(np.sum(count)) - np.concatenate(([0.0], np.cumsum(count)[:-1]))
    factor = np.where(groups.escaped, (at_risk - count) / at_risk, 1.0)
    after = np.cumprod(factor)
    before = np.concatenate(([1.0], after[:-1]))
    widths = np.diff(groups.time, prepend=0.0)
    at_cap = float(after[-1])
    area = float(np.sum(before * widths)) + at_cap * (cap - float(groups.time[-1]))
    late = groups.time > start
    escapes = float(np.sum(count[late & groups.escaped]))
    exposure = float(np.sum(count[late] * (groups.time[late] - start)))
    return TailParts(*(np.asarray(x, dtype=np.float64) for x in (area, at_cap, escapes, exposure)))
