"""How far escape times are from an exponential distribution."""

from __future__ import annotations

import operator
from collections.abc import Mapping
from dataclasses import dataclass
from typing import Any

import numpy as np

from .._progress import pieces
from ._seeding import check_seed
from ._times import SampleOrValues, censored_times

# Null draws per native call when a progress bar shows, at most.
_DRAWS_PER_CALL = 1 << 20

# Null distances within this relative tolerance of the observed one count as
# reaching it, so that rounding cannot decide a tie.
_TIE_TOLERANCE = 100.0 * float(np.finfo(np.float64).eps)


@dataclass(frozen=True)
class KsExponential:
    """``statistic`` is the Kolmogorov-Smirnov distance between the escape times
    and an exponential distribution of mean ``mean`` (the sample's), and
    ``pvalue`` its p-value from ``n_mc`` parametric bootstrap samples."""

    statistic: float
    pvalue: float
    mean: float
    n: int
    n_mc: int


def ks_exponential(
    sample: SampleOrValues, seed: int = 0, *, n_mc: int = 9999, progress: bool | Mapping[str, Any] = False
) -> KsExponential:
    """Test escape times against an exponential distribution with the sample's
    mean.

    The p-value comes from a seeded parametric bootstrap: ``n_mc`` samples of
    the same size are drawn and each is fitted again, since estimating the mean
    from the data makes the distance smaller than the plain Kolmogorov-Smirnov
    tables assume. The distance of a fitted exponential does not depend on its
    mean, so the draws are unit exponentials, generated already sorted and
    never stored: the test runs natively on the shared worker pool in constant
    memory, whatever the sample size, and gives the same bits on any pool size.
    The p-value is ``(1 + draws at least as distant) / (n_mc + 1)``. Censored
    samples are refused with ``ValueError``: their distance from any
    distribution is not known. ``progress=True`` (or a dict of tqdm options)
    shows a bar over the draws.
    """
    from .. import _native

    data = censored_times(sample)
    if data.censored:
        raise ValueError(
            f"{data.n_censored} of {data.n} replicas are censored: the distance of censored "
            "escape times from an exponential is not known"
        )
    n_mc = operator.index(n_mc)
    if n_mc < 1:
        raise ValueError("n_mc must be at least 1")
    seed = check_seed(seed)
    if data.n < 2 or bool(np.all(data.times == data.times[0])):
        raise ValueError("the test needs at least two different escape times")
    ordered = np.sort(data.times)
    mean = float(np.mean(data.times))
    statistic = float(_native.ks_exponential_distance(ordered.data, mean))
    del ordered
    threshold = statistic - abs(statistic) * _TIE_TOLERANCE
    largest = max(1, _DRAWS_PER_CALL // data.n) if progress else n_mc
    reached = 0
    for begin, end in pieces(n_mc, progress, "draw", "KS null draws", largest):
        reached += _native.ks_exponential_exceedances(data.n, threshold, seed, begin, end - begin)
    return KsExponential(
        statistic=statistic,
        pvalue=(reached + 1) / (n_mc + 1),
        mean=mean,
        n=data.n,
        n_mc=n_mc,
    )
