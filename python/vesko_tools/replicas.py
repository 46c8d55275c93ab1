"""Per-replica values: exactly the numbers that :mod:`vesko`'s means add up.

Every stochastic function of :mod:`vesko` is the mean of one value per
replica, replica ``k`` drawing from its own random stream fixed by ``seed``
and ``k``. The functions here return those values themselves, computed by the
same compiled kernels on the same worker pool, so that::

    s = first_passage_times(b, r, d, dt, m, n, seed=7)
    tree_sum(s.values) / n == vesko.mean_residence_time(b, r, d, dt, m, n, seed=7)

holds bit for bit (and likewise for the other observables with their own
final division, see :func:`mean_from_sum`). ``first`` selects a range of
replicas, ``indices=`` any replicas: a replica's value depends only on the
seed and its index, never on the ensemble around it.

For ensembles too large to hold, :func:`range_sum` sums a range of replicas
in the module's grouping without storing their values; :func:`tree_ranges`,
:func:`combine_tree`, :func:`chunk_plan` and :func:`ensemble_sum` cut an
ensemble into pieces that can be summed anywhere and combined to the
module's bits.

The computations release the interpreter lock, so other Python threads keep
running; Ctrl-C stops them.
"""

from __future__ import annotations

from collections.abc import Callable, Sequence
from typing import Any

import numpy as np

from . import _native
from ._generated_observables import *  # noqa: F403 - the samplers and means of the catalogue
from ._generated_observables import __all__ as __all__  # their names, extended below (a new tuple)
from ._means import bind_arguments, observable_of
from ._sampling import Sample, as_count

__all__ += (
    "Sample",
    "tree_sum",
    "streamed_sum",
    "range_sum",
    "ensemble_sum",
    "mean_from_sum",
    "tree_ranges",
    "combine_tree",
    "chunk_plan",
)

# --- sums --------------------------------------------------------------------


def tree_sum(values: Any) -> float:
    """The sum of ``values`` in the module's fixed midpoint grouping.

    The range is split at its midpoint (the left part holding ``n // 2``
    values), recursively, and each split adds its left sum to its right one;
    an empty sequence sums to ``-0.0``. This is how the module adds the
    replica values of every mean.
    """
    array = np.ascontiguousarray(values, dtype=np.float64).reshape(-1)  # no copy of contiguous float64
    return float(_native.tree_sum(array))


def chunk_plan(replicas: int) -> list[tuple[int, int]]:
    """The consecutive ``(start, length)`` chunks in which
    :func:`vesko.crowded_diffusion_deff` runs ``replicas`` replicas, sized by
    ``VESKO_MAX_BYTES`` as read now. A cap too small for one replica raises
    the module's own error."""
    return list(_native.chunk_plan(replicas))


def streamed_sum(values: Any) -> float:
    """The sum of crowded-diffusion values as the module forms it: the midpoint
    sum of each chunk of :func:`chunk_plan`, added in chunk order to ``+0.0``."""
    array = np.ascontiguousarray(values, dtype=np.float64).reshape(-1)
    return float(_native.streamed_sum(array))


def range_sum(
    function: Callable[..., float], *args: Any, first: int = 0, count: int | None = None, **kwargs: Any
) -> float:
    """The sum of the values of replicas ``[first, first + count)`` in the
    midpoint grouping of that range, without storing the values.

    ``function`` is the mean of an observable of the catalogue (one of
    :func:`vesko.mean_residence_time`, :func:`vesko.tauramd_egress_time`,
    :func:`vesko.free_diffusion_deff` and :func:`vesko.crowded_diffusion_deff`,
    or a mean of the companion's own observables in this module), followed
    by exactly its arguments;
    ``count`` defaults to ``replicas - first``. A range that is a node of the
    midpoint tree of ``[0, replicas)`` (see :func:`tree_ranges`) sums to that
    node's partial sum in the module's mean. Crowded diffusion is not
    chunked here: sum ranges inside one chunk of :func:`chunk_plan`.
    """
    observable = observable_of(function)
    arguments = bind_arguments(observable, args, kwargs)
    start = as_count(first, "first")
    if count is None:
        total = as_count(arguments["replicas"], "replicas")
        if start > total:
            raise ValueError(f"first ({start}) is beyond replicas ({total})")
        count = total - start
    length = as_count(count, "count")
    params = tuple(arguments[name] for name in observable.params)
    sum_fn = getattr(_native, f"{observable.prefix}_sum")
    return float(sum_fn(*params, arguments["seed"], start, length))


def tree_ranges(first: int, count: int, depth: int) -> list[tuple[int, int]]:
    """The ``2**depth`` nodes ``(start, length)`` at ``depth`` of the midpoint
    tree of ``[first, first + count)``, in tree order (some empty when
    ``count < 2**depth``; an empty node sums to ``-0.0`` and changes no bit)."""
    return list(_native.tree_ranges(int(first), int(count), int(depth)))


def combine_tree(partials: Sequence[float]) -> float:
    """Adds the partial sums of the nodes of one depth (:func:`tree_ranges`)
    pairwise in tree order: the sum of the whole range, bit for bit."""
    return float(_native.combine_tree([float(p) for p in partials]))


def ensemble_sum(function: Callable[..., float], *args: Any, **kwargs: Any) -> float:
    """The sum of all replica values exactly as ``function`` forms it before
    its final division (chunked for crowded diffusion), computed with the
    interpreter lock released. ``mean_from_sum(function, ensemble_sum(function,
    *a), *a) == function(*a)`` bit for bit."""
    observable = observable_of(function)
    arguments = bind_arguments(observable, args, kwargs)
    replicas = as_count(arguments["replicas"], "replicas")
    if observable.streamed:
        total = 0.0
        for start, length in chunk_plan(replicas):
            total += range_sum(function, *args, first=start, count=length, **kwargs)
        return total
    return range_sum(function, *args, first=0, count=replicas, **kwargs)


def mean_from_sum(function: Callable[..., float], total: float, *args: Any, **kwargs: Any) -> float:
    """The result of ``function(*args, **kwargs)`` from the sum of its replica
    values (:func:`ensemble_sum`, or pieces combined in tree or chunk order),
    with the function's own final division."""
    observable = observable_of(function)
    arguments = bind_arguments(observable, args, kwargs)
    n = as_count(arguments["replicas"], "replicas")
    total = float(total)
    if observable.reduction == "time":
        return float(_native.final_division("time", total, n, 0, 0.0))
    steps = as_count(arguments["steps"], "steps")
    return float(_native.final_division(observable.reduction, total, n, steps, float(arguments["dt"])))
