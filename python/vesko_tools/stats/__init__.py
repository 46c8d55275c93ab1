"""Residence times and off-rates with honest intervals, from per-replica samples.

Every function takes a replica sample (an object with ``values``, ``escaped``
and ``cap``, as :mod:`vesko_tools.replicas` returns) or plain arrays, and every
result is a frozen dataclass that is a pure function of the inputs and ``seed``.

- :func:`residence_time` and :func:`koff`: the mean residence time and the
  off-rate from a possibly censored sample, with a bootstrap interval.
- :func:`survival_curve`: the Kaplan-Meier survival curve of a sample.
- :func:`bootstrap`: a seeded bootstrap interval of any statistic.
- :func:`tauramd`: the tauRAMD protocol, the mean of medians over subsamples.
- :func:`ks_exponential`: the distance of escape times from an exponential.

Needs numpy and scipy (``pip install 'vesko[tools]'``).
"""

from __future__ import annotations

try:
    from ._bootstrap import BootstrapInterval, bootstrap
    from ._exponential import KsExponential, ks_exponential
    from ._residence import MIN_TAIL_ESCAPES, CensoringWarning, Koff, ResidenceTime, koff, residence_time
    from ._survival import SurvivalCurve, survival_curve
    from ._tauramd import TauRAMD, tauramd
    from ._times import SampleLike
except ModuleNotFoundError as _missing:
    if _missing.name != "numpy":
        raise
    raise ImportError(f"vesko_tools.stats needs {_missing.name}: pip install 'vesko[tools]'") from _missing

__all__ = [
    "residence_time",
    "koff",
    "bootstrap",
    "tauramd",
    "ks_exponential",
    "survival_curve",
    "ResidenceTime",
    "Koff",
    "BootstrapInterval",
    "TauRAMD",
    "KsExponential",
    "SurvivalCurve",
    "SampleLike",
    "CensoringWarning",
    "MIN_TAIL_ESCAPES",
]
