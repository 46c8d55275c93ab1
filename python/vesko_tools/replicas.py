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

import inspect
import math
import operator
from collections.abc import Callable, Sequence
from dataclasses import dataclass, field
from typing import Any

import numpy as np

import vesko

from . import _native
from ._integers import integer

__all__ = [
    "Sample",
    "first_passage_times",
    "egress_times",
    "free_squared_displacements",
    "crowded_squared_displacements",
    "tree_sum",
    "streamed_sum",
    "range_sum",
    "ensemble_sum",
    "mean_from_sum",
    "tree_ranges",
    "combine_tree",
    "chunk_plan",
]

_U64_MAX = 2**64 - 1


@dataclass(frozen=True, eq=False)
class Sample:
    """The values of some replicas of one observable.

    ``values[j]`` is the value of replica ``first + j`` (or ``indices[j]`` for
    a sample made with ``indices=``), with the bits it contributes to the
    module's mean. For the two time observables ``escaped[j]`` says whether
    the replica left the pocket within ``max_steps`` steps (a censored
    replica has the value ``cap = max_steps * dt``); for the diffusion
    observables ``escaped`` and ``cap`` are ``None``.
    """

    values: np.ndarray
    escaped: np.ndarray | None
    cap: float | None
    seed: int
    first: int | None
    chosen: np.ndarray | None = field(default=None, repr=False)  # the indices= given, if any

    def __len__(self) -> int:
        return int(self.values.shape[0])

    @property
    def indices(self) -> np.ndarray:
        """The replica index of each value (made on request for a range)."""
        if self.chosen is not None:
            return self.chosen
        first = 0 if self.first is None else self.first
        return np.arange(first, first + len(self), dtype=np.uint64)

    @property
    def censored(self) -> np.ndarray:
        """The replica indices that did not escape (empty for diffusion samples)."""
        if self.escaped is None:
            return np.empty(0, dtype=np.uint64)
        censored: np.ndarray = self.indices[~self.escaped]
        return censored

    def __repr__(self) -> str:
        where = f"first={self.first}" if self.first is not None else "indices=[...]"
        escaped = "" if self.escaped is None else f", escaped={int(self.escaped.sum())}"
        return f"Sample(n={len(self)}, seed={self.seed}, {where}, cap={self.cap}{escaped})"


@dataclass(frozen=True)
class _Observable:
    """How one of vesko's means maps onto the native per-replica functions."""

    mean: Callable[..., float]
    prefix: str  # native functions <prefix>_values, <prefix>_values_at, <prefix>_sum
    params: tuple[str, ...]  # the observable's own parameters, in native order
    time: bool  # a time with a step budget: escape flags and a cap


def _mean_signature_names(function: Callable[..., float]) -> list[str]:
    return list(inspect.signature(function).parameters)


_RESIDENCE = _Observable(vesko.mean_residence_time, "first_passage", ("barrier", "r_b", "d0", "dt", "max_steps"), True)
_EGRESS = _Observable(
    vesko.tauramd_egress_time,
    "egress",
    ("barrier", "r_b", "d0", "dt", "accel", "reorient_steps", "max_steps"),
    True,
)
_FREE = _Observable(vesko.free_diffusion_deff, "free", ("d0", "dt", "steps"), False)
_CROWDED = _Observable(
    vesko.crowded_diffusion_deff, "crowded", ("d0", "dt", "steps", "box_l", "crowders", "sigma", "eps"), False
)
_OBSERVABLES = {o.mean: o for o in (_RESIDENCE, _EGRESS, _FREE, _CROWDED)}


def _observable(function: Callable[..., float]) -> _Observable:
    try:
        return _OBSERVABLES[function]
    except (KeyError, TypeError):
        names = ", ".join(f"vesko.{o.mean.__name__}" for o in _OBSERVABLES.values())
        raise TypeError(f"function must be one of {names}, not {function!r}") from None


def _bind(observable: _Observable, args: Sequence[Any], kwargs: dict[str, Any]) -> dict[str, Any]:
    """The mean's arguments by name (``seed`` defaulting to 0)."""
    names = _mean_signature_names(observable.mean)
    signature = inspect.Signature(
        [
            inspect.Parameter(
                n, inspect.Parameter.POSITIONAL_OR_KEYWORD, default=0 if n == "seed" else inspect.Parameter.empty
            )
            for n in names
        ]
    )
    bound = signature.bind(*args, **kwargs)
    bound.apply_defaults()
    return dict(bound.arguments)


# --- samples ---------------------------------------------------------------

# What the native functions return: values and escape flags as raw bytes.
_RawSample = tuple[bytearray, "bytearray | None"]


def _max_bytes() -> int:
    return int(_native.max_bytes())


def _check_budget(count: int, observable: _Observable, with_indices: bool) -> None:
    per_replica = 8 + (1 if observable.time else 0) + (8 if with_indices else 0)
    needed = count * per_replica
    cap = _max_bytes()
    if needed > cap:
        raise MemoryError(
            f"a sample of {count} replicas needs {needed} bytes, more than VESKO_MAX_BYTES allows "
            f"({cap} bytes): compute it in ranges (first=, replicas=), or sum the replicas without "
            f"storing their values with vesko_tools.replicas.range_sum or ensemble_sum"
        )


def _as_count(value: Any, name: str) -> int:
    """An unsigned 64-bit integer argument, refused as vesko refuses it."""
    number = integer(value, f"argument '{name}': '{{type}}' object cannot be interpreted as an integer")
    if number < 0:
        raise OverflowError("can't convert negative int to unsigned")
    if number > _U64_MAX:
        raise OverflowError("int too big to convert")
    return number


def _index(value: Any) -> int:
    """One replica index of a sequence: an integer (Python or numpy, not a
    bool) in [0, 2**64)."""
    if isinstance(value, (bool, np.bool_)):
        raise TypeError("indices must be integers, not bool")
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError(f"indices must be integers, not {type(value).__name__}") from None
    if number < 0:
        raise ValueError("indices must be non-negative replica indices")
    if number > _U64_MAX:
        raise ValueError("indices must be replica indices in [0, 2**64)")
    return number


def _as_indices(indices: Any, check: Callable[[int], None]) -> np.ndarray:
    """The replica indices as a new contiguous uint64 array of their own, after
    ``check(count)`` has accepted their number: nothing as large as the
    indices is made before that. Sequences are read value by value, so that
    no Python integer passes through a float."""
    if not hasattr(indices, "__array__") and hasattr(indices, "__len__") and hasattr(indices, "__getitem__"):
        count = len(indices)
        check(count)
        return np.fromiter((_index(v) for v in indices), dtype=np.uint64, count=count)
    array = np.asarray(indices)
    if array.ndim == 0:
        array = array.reshape(-1)
    if array.ndim != 1:
        raise ValueError(f"indices must be one-dimensional, not of shape {array.shape}")
    count = int(array.shape[0])
    check(count)
    if array.dtype.kind == "O":
        return np.fromiter((_index(v) for v in array), dtype=np.uint64, count=count)
    if count == 0:
        return np.empty(0, dtype=np.uint64)
    if array.dtype.kind == "i":
        if int(array.min()) < 0:
            raise ValueError("indices must be non-negative replica indices")
    elif array.dtype.kind != "u":
        raise TypeError(f"indices must be integers, not {array.dtype}")
    return np.array(array, dtype=np.uint64, order="C", copy=True)


def _progress_bar(total: int, progress: bool | Any) -> Any:
    from tqdm.auto import tqdm  # type: ignore[import-untyped,unused-ignore]

    options = {"total": total, "unit": "replica", "unit_scale": True, "desc": "replicas"}
    if isinstance(progress, dict):
        options.update(progress)
    return tqdm(**options)


# Pieces a sample with a progress bar is cut into: small enough for the bar to
# move, large enough to keep every worker busy.
_PROGRESS_PIECES = 100
_MIN_PIECE = 512


def _sample(
    observable: _Observable,
    params: tuple[Any, ...],
    cap: float | None,
    replicas: Any,
    seed: Any,
    first: Any,
    indices: Any,
    progress: bool,
) -> Sample:
    seed = _as_count(seed, "seed")
    values_fn: Callable[..., _RawSample] = getattr(_native, f"{observable.prefix}_values")
    at_fn: Callable[..., _RawSample] = getattr(_native, f"{observable.prefix}_values_at")

    if indices is not None:
        if replicas is not None:
            raise TypeError("give either replicas (with first) or indices=, not both")
        if first != 0:
            raise TypeError("first= has no meaning with indices=")
        chosen = _as_indices(indices, lambda n: _check_budget(n, observable, True))  # the sample keeps its own
        count = int(chosen.shape[0])

        def run(begin: int, end: int) -> tuple[bytearray, bytearray | None]:
            return at_fn(*params, seed, chosen[begin:end])

        start: int | None = None
        replica_indices: np.ndarray | None = chosen
    else:
        if replicas is None:
            raise TypeError("missing a required argument: 'replicas' (or give indices=)")
        count = _as_count(replicas, "replicas")
        start = _as_count(first, "first")
        if start + count > _U64_MAX + 1:
            raise OverflowError("first + replicas exceeds the largest replica index (2**64)")
        _check_budget(count, observable, False)

        def run(begin: int, end: int) -> tuple[bytearray, bytearray | None]:
            return values_fn(*params, seed, start + begin, end - begin)

        replica_indices = None

    if not progress:
        # One piece: the native arrays become the sample's, without a copy.
        raw_values, raw_escaped = run(0, count)
        values = np.frombuffer(raw_values, dtype=np.float64)
        escaped = None if raw_escaped is None else np.frombuffer(raw_escaped, dtype=np.bool_)
    else:
        values, escaped = _sample_in_pieces(run, count, observable.time, progress)
    values.flags.writeable = False
    if replica_indices is not None:
        replica_indices.flags.writeable = False
    if escaped is not None:
        escaped.flags.writeable = False
    return Sample(values, escaped, cap, seed, start, replica_indices)


def _sample_in_pieces(
    run: Callable[[int, int], _RawSample], count: int, time: bool, progress: bool | Any
) -> tuple[np.ndarray, np.ndarray | None]:
    """A sample computed piece by piece for a progress bar, each piece written
    into the arrays returned (a piece at a time is the only extra memory)."""
    step = max(_MIN_PIECE, math.ceil(count / _PROGRESS_PIECES)) if count else 1
    values = np.empty(count, dtype=np.float64)
    escaped = np.empty(count, dtype=np.bool_) if time else None
    bar = _progress_bar(count, progress)
    try:
        for begin in range(0, count, step):
            end = min(count, begin + step)
            raw_values, raw_escaped = run(begin, end)
            values[begin:end] = np.frombuffer(raw_values, dtype=np.float64)
            if escaped is not None and raw_escaped is not None:
                escaped[begin:end] = np.frombuffer(raw_escaped, dtype=np.bool_)
            del raw_values, raw_escaped
            bar.update(end - begin)
    finally:
        bar.close()
    return values, escaped


def first_passage_times(
    barrier: float,
    r_b: float,
    d0: float,
    dt: float,
    max_steps: int,
    replicas: int | None = None,
    seed: int = 0,
    first: int = 0,
    *,
    indices: Any = None,
    progress: bool = False,
) -> Sample:
    """First-passage times out of the pocket, one per replica.

    The replicas of :func:`vesko.mean_residence_time` with the same arguments:
    ``values[j]`` is the time of replica ``first + j`` (or ``indices[j]``),
    ``escaped[j]`` whether it left the pocket within ``max_steps`` steps, and
    ``cap = max_steps * dt`` the value of a replica that did not.
    """
    params = (barrier, r_b, d0, dt, max_steps)
    cap = _cap(max_steps, dt)
    return _sample(_RESIDENCE, params, cap, replicas, seed, first, indices, progress)


def egress_times(
    barrier: float,
    r_b: float,
    d0: float,
    dt: float,
    accel: float,
    reorient_steps: int,
    max_steps: int,
    replicas: int | None = None,
    seed: int = 0,
    first: int = 0,
    *,
    indices: Any = None,
    progress: bool = False,
) -> Sample:
    """tauRAMD egress times, one per replica of :func:`vesko.tauramd_egress_time`."""
    params = (barrier, r_b, d0, dt, accel, reorient_steps, max_steps)
    cap = _cap(max_steps, dt)
    return _sample(_EGRESS, params, cap, replicas, seed, first, indices, progress)


def free_squared_displacements(
    d0: float,
    dt: float,
    steps: int,
    replicas: int | None = None,
    seed: int = 0,
    first: int = 0,
    *,
    indices: Any = None,
    progress: bool = False,
) -> Sample:
    """Squared displacements after ``steps`` steps, one per replica of
    :func:`vesko.free_diffusion_deff`."""
    return _sample(_FREE, (d0, dt, steps), None, replicas, seed, first, indices, progress)


def crowded_squared_displacements(
    d0: float,
    dt: float,
    steps: int,
    replicas: int | None = None,
    box_l: float | None = None,
    crowders: Any = None,
    sigma: float | None = None,
    eps: float | None = None,
    seed: int = 0,
    first: int = 0,
    *,
    indices: Any = None,
    progress: bool = False,
) -> Sample:
    """Squared displacements among fixed crowders, one per replica of
    :func:`vesko.crowded_diffusion_deff` (the arguments in its order)."""
    missing = [n for n, v in (("box_l", box_l), ("crowders", crowders), ("sigma", sigma), ("eps", eps)) if v is None]
    if missing:
        raise TypeError("missing required argument(s): " + ", ".join(repr(n) for n in missing))
    params = (d0, dt, steps, box_l, crowders, sigma, eps)
    return _sample(_CROWDED, params, None, replicas, seed, first, indices, progress)


def _cap(max_steps: Any, dt: Any) -> float:
    return float(dt) * float(_as_count(max_steps, "max_steps"))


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
    length = int(_native.streamed_chunk_length())
    count = _as_count(replicas, "replicas")
    return [(start, min(length, count - start)) for start in range(0, count, length)]


def streamed_sum(values: Any) -> float:
    """The sum of crowded-diffusion values as the module forms it: the midpoint
    sum of each chunk of :func:`chunk_plan`, added in chunk order to ``+0.0``."""
    array = np.ascontiguousarray(values, dtype=np.float64).reshape(-1)
    total = 0.0
    for start, length in chunk_plan(array.shape[0]):
        total += tree_sum(array[start : start + length])
    return total


def range_sum(
    function: Callable[..., float], *args: Any, first: int = 0, count: int | None = None, **kwargs: Any
) -> float:
    """The sum of the values of replicas ``[first, first + count)`` in the
    midpoint grouping of that range, without storing the values.

    ``function`` is one of :func:`vesko.mean_residence_time`,
    :func:`vesko.tauramd_egress_time`, :func:`vesko.free_diffusion_deff` and
    :func:`vesko.crowded_diffusion_deff`, followed by exactly its arguments;
    ``count`` defaults to ``replicas - first``. A range that is a node of the
    midpoint tree of ``[0, replicas)`` (see :func:`tree_ranges`) sums to that
    node's partial sum in the module's mean. Crowded diffusion is not
    chunked here: sum ranges inside one chunk of :func:`chunk_plan`.
    """
    observable = _observable(function)
    arguments = _bind(observable, args, kwargs)
    start = _as_count(first, "first")
    if count is None:
        total = _as_count(arguments["replicas"], "replicas")
        if start > total:
            raise ValueError(f"first ({start}) is beyond replicas ({total})")
        count = total - start
    length = _as_count(count, "count")
    params = tuple(arguments[name] for name in observable.params)
    sum_fn = getattr(_native, f"{observable.prefix}_sum")
    return float(sum_fn(*params, arguments["seed"], start, length))


def tree_ranges(first: int, count: int, depth: int) -> list[tuple[int, int]]:
    """The ``2**depth`` nodes ``(start, length)`` at ``depth`` of the midpoint
    tree of ``[first, first + count)``, in tree order (some empty when
    ``count < 2**depth``; an empty node sums to ``-0.0`` and changes no bit)."""
    nodes = [(int(first), int(count))]
    for _ in range(int(depth)):
        split = []
        for start, length in nodes:
            left = length // 2
            split.append((start, left))
            split.append((start + left, length - left))
        nodes = split
    return nodes


def combine_tree(partials: Sequence[float]) -> float:
    """Adds the partial sums of the nodes of one depth (:func:`tree_ranges`)
    pairwise in tree order: the sum of the whole range, bit for bit."""
    values = [float(p) for p in partials]
    if not values or len(values) & (len(values) - 1):
        raise ValueError(f"combine_tree needs a power-of-two number of partial sums, not {len(values)}")
    while len(values) > 1:
        values = [values[i] + values[i + 1] for i in range(0, len(values), 2)]
    return values[0]


def ensemble_sum(function: Callable[..., float], *args: Any, **kwargs: Any) -> float:
    """The sum of all replica values exactly as ``function`` forms it before
    its final division (chunked for crowded diffusion), computed with the
    interpreter lock released. ``mean_from_sum(function, ensemble_sum(function,
    *a), *a) == function(*a)`` bit for bit."""
    observable = _observable(function)
    arguments = _bind(observable, args, kwargs)
    replicas = _as_count(arguments["replicas"], "replicas")
    if observable is _CROWDED:
        total = 0.0
        for start, length in chunk_plan(replicas):
            total += range_sum(function, *args, first=start, count=length, **kwargs)
        return total
    return range_sum(function, *args, first=0, count=replicas, **kwargs)


def mean_from_sum(function: Callable[..., float], total: float, *args: Any, **kwargs: Any) -> float:
    """The result of ``function(*args, **kwargs)`` from the sum of its replica
    values (:func:`ensemble_sum`, or pieces combined in tree or chunk order),
    with the function's own final division."""
    observable = _observable(function)
    arguments = _bind(observable, args, kwargs)
    n = float(_as_count(arguments["replicas"], "replicas"))
    total = float(total)
    with np.errstate(all="ignore"):
        if observable.time:
            return float(np.float64(total) / np.float64(n))
        steps = float(_as_count(arguments["steps"], "steps"))
        dt = float(arguments["dt"])
        if observable is _FREE:
            return float((np.float64(total) / np.float64(n)) / ((np.float64(steps) * np.float64(dt)) * 6.0))
        return float(np.float64(total) / ((np.float64(dt) * np.float64(steps)) * (np.float64(n) * 6.0)))
