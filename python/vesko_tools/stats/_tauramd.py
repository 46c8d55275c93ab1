"""The tauRAMD residence-time protocol: the mean of medians over subsamples."""

from __future__ import annotations

import math
import operator
import warnings
from collections.abc import Mapping
from dataclasses import dataclass
from typing import Any

import numpy as np

from .._progress import pieces
from ._residence import CensoringWarning
from ._seeding import generator
from ._times import SampleOrValues, censored_times

# Rounds per pass, so that many rounds of a large sample stay within memory.
_ROUND_ENTRIES = 1 << 20


@dataclass(frozen=True)
class TauRAMD:
    """``tau`` is the mean of the round medians and ``sd`` their standard
    deviation; each of the ``rounds`` rounds took the median of ``size`` of the
    ``n`` replicas, drawn without replacement. ``unknown_rounds`` counts rounds
    whose median fell on a replica still bound at the cap (then ``tau`` is
    infinite and ``sd`` undefined)."""

    tau: float
    sd: float
    rounds: int
    fraction: float
    size: int
    n: int
    n_escaped: int
    unknown_rounds: int


def tauramd(
    sample: SampleOrValues,
    rounds: int = 50_000,
    fraction: float = 0.8,
    seed: int = 0,
    *,
    progress: bool | Mapping[str, Any] = False,
) -> TauRAMD:
    """The residence time as tauRAMD reports it: in each of ``rounds`` rounds,
    draw ``fraction`` of the replicas without replacement (at least one) and
    take the median of their escape times; ``tau`` is the mean of these
    medians and ``sd`` their standard deviation (``ddof=0``).

    Censored replicas (see :func:`residence_time` for how they are read) are
    later than every escape. A sample in which half or more of the replicas are
    censored has no known median and is refused with ``ValueError``. Should a
    round's median still fall on a censored replica, ``tau`` is infinite and a
    :class:`CensoringWarning` says in how many rounds. ``progress=True`` (or
    a dict of tqdm options) shows a bar over the rounds.
    """
    data = censored_times(sample)
    rounds = operator.index(rounds)
    if rounds < 1:
        raise ValueError("rounds must be at least 1")
    fraction = float(fraction)
    if not (0.0 < fraction <= 1.0):
        raise ValueError("fraction must lie in (0, 1]")
    if 2 * data.n_censored >= data.n:
        raise ValueError(
            f"{data.n_censored} of {data.n} replicas are censored: with half or more still bound "
            "the median escape time is not known"
        )
    rng = generator(seed)
    size = max(1, int(round(fraction * data.n)))
    times = np.where(data.escaped, data.times, np.inf)
    medians = np.empty(rounds, dtype=np.float64)
    per_pass = max(1, _ROUND_ENTRIES // data.n)
    for start, stop in pieces(rounds, progress, "round", "tauRAMD rounds", per_pass):
        drawn = rng.permuted(np.broadcast_to(times, (stop - start, data.n)), axis=1)
        medians[start:stop] = np.median(drawn[:, :size], axis=1)
    unknown = int(np.count_nonzero(np.isinf(medians)))
    if unknown:
        warnings.warn(
            f"in {unknown} of {rounds} rounds the median fell on a replica still bound at the cap: tau is not known",
            CensoringWarning,
            stacklevel=2,
        )
        tau, sd = math.inf, math.nan
    else:
        tau, sd = float(np.mean(medians)), float(np.std(medians))
    return TauRAMD(
        tau=tau,
        sd=sd,
        rounds=rounds,
        fraction=fraction,
        size=size,
        n=data.n,
        n_escaped=data.n_escaped,
        unknown_rounds=unknown,
    )
