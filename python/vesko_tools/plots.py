"""Figures drawn from replica samples (matplotlib is imported only when a
function here is called)."""

from __future__ import annotations

import math
import warnings
from typing import TYPE_CHECKING, Any

import numpy as np
from numpy.typing import ArrayLike

from .stats import CensoringWarning, residence_time, survival_curve
from .stats._times import SampleOrValues

if TYPE_CHECKING:
    from matplotlib.axes import Axes

__all__ = ["survival_plot"]


def survival_plot(
    sample_or_values: SampleOrValues,
    escaped: ArrayLike | None = None,
    cap: float | None = None,
    *,
    ax: Axes | None = None,
    confidence: float = 0.95,
    seed: int = 0,
    label: str | None = None,
    log: bool = True,
    **style: Any,
) -> Axes:
    """Draw the survival curve of a sample of escape times: the fraction of
    replicas still bound against time.

    The Kaplan-Meier curve is drawn as steps up to the end of the window. With
    censored replicas, the cap is marked and the curve is continued past it by
    the exponential tail that :func:`vesko_tools.stats.residence_time` fits;
    the residence-time estimate and its interval are drawn as a vertical line
    and band. A logarithmic survival axis (``log=True``) shows an exponential
    tail as a straight line. Arguments as for
    :func:`~vesko_tools.stats.residence_time`; ``style`` goes to the curve's
    ``step`` call. Draws into ``ax`` (a new figure when ``None``) and returns
    it.
    """
    import matplotlib.pyplot as plt

    curve = survival_curve(sample_or_values, escaped, cap)
    with warnings.catch_warnings():
        # The band's missing upper edge below tells the same story.
        warnings.simplefilter("ignore", CensoringWarning)
        tau = residence_time(sample_or_values, escaped, cap, confidence, seed)
    if ax is None:
        _, ax = plt.subplots()
    end = curve.cap if curve.cap is not None else float(curve.time[-1])
    times = np.append(curve.time, end)
    survival = np.append(curve.survival, curve.survival[-1])
    style.setdefault("color", "C0")
    (line,) = ax.step(times, survival, where="post", label=label or "survival", **style)
    color = line.get_color()
    if curve.cap is not None and tau.n_censored:
        ax.axvline(curve.cap, color="0.5", lw=0.8, ls=":", label="cap")
        rate = tau.tail_rate
        if rate is not None and rate > 0.0:
            beyond = np.linspace(curve.cap, curve.cap + 4.0 / rate, 64)
            ax.plot(
                beyond,
                curve.survival_at_cap * np.exp(-rate * (beyond - curve.cap)),
                color=color,
                ls="--",
                label="exponential tail",
            )
    if math.isfinite(tau.value):
        ax.axvline(tau.value, color=color, lw=1.0, label=f"residence time {tau.value:.3g}")
        high = tau.high if math.isfinite(tau.high) else ax.get_xlim()[1]
        ax.axvspan(tau.low, high, color=color, alpha=0.15, lw=0, label=f"{100 * confidence:g} % interval")
    if log:
        ax.set_yscale("log")
    ax.set_xlabel("time")
    ax.set_ylabel("fraction still bound")
    ax.legend(frameon=False)
    return ax
