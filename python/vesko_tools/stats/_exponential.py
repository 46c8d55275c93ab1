"""How far escape times are from an exponential distribution."""

from __future__ import annotations

import operator
from dataclasses import dataclass

import numpy as np

from ._seeding import rng_keyword
from ._times import SampleOrValues, censored_times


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


def ks_exponential(sample: SampleOrValues, seed: int = 0, *, n_mc: int = 9999) -> KsExponential:
    """Test escape times against an exponential distribution with the sample's
    mean.

    The p-value comes from a seeded parametric bootstrap: ``n_mc`` samples of
    the same size are drawn from the fitted exponential and each is fitted
    again, since estimating the mean from the data makes the distance smaller
    than the plain Kolmogorov-Smirnov tables assume. Censored samples are
    refused with ``ValueError``: their distance from any distribution is not
    known.
    """
    from scipy import stats  # type: ignore[import-untyped, unused-ignore]

    data = censored_times(sample)
    if data.censored:
        raise ValueError(
            f"{data.n_censored} of {data.n} replicas are censored: the distance of censored "
            "escape times from an exponential is not known"
        )
    n_mc = operator.index(n_mc)
    if n_mc < 1:
        raise ValueError("n_mc must be at least 1")
    if data.n < 2 or bool(np.all(data.times == data.times[0])):
        raise ValueError("the test needs at least two different escape times")
    result = stats.goodness_of_fit(
        stats.expon,
        data.times,
        known_params={"loc": 0.0},
        statistic="ks",
        n_mc_samples=n_mc,
        **rng_keyword(stats.goodness_of_fit, seed),
    )
    return KsExponential(
        statistic=float(result.statistic),
        pvalue=float(result.pvalue),
        mean=float(result.fit_result.params.scale),
        n=data.n,
        n_mc=n_mc,
    )
