"""The machinery of the samplers: a sample's arrays, its checks and the
conversions of its arguments, shared by every observable of the catalogue
(see _generated_observables.py and vesko_tools.replicas)."""

from __future__ import annotations

import math
import operator
from collections.abc import Callable, Mapping
from dataclasses import dataclass, field
from typing import Any

import numpy as np

from . import _native
from ._integers import integer
from ._progress import PIECES, progress_bar

_U64_MAX = 2**64 - 1


@dataclass(frozen=True, eq=False)
class Sample:
    """The values of some replicas of one observable.

    ``values[j]`` is the value of replica ``first + j`` (or ``indices[j]`` for
    a sample made with ``indices=``), with the bits it contributes to the
    module's mean. For the two time observables ``escaped[j]`` says whether
    the replica left the pocket within ``max_steps`` steps (a censored
    replica has the value ``cap = max_steps * dt``); for the diffusion
    observables ``escaped`` and ``cap`` are ``None``. An observable that
    counts something per replica has that read-only integer array as an
    attribute of the name the catalogue gives it.
    """

    values: np.ndarray
    escaped: np.ndarray | None
    cap: float | None
    seed: int
    first: int | None
    chosen: np.ndarray | None = field(default=None, repr=False)  # the indices= given, if any
    columns: Mapping[str, np.ndarray] = field(default_factory=dict, repr=False)  # integer columns by name

    def __getattr__(self, name: str) -> np.ndarray:
        # An observable's own integer column (its name in the catalogue), read-only.
        columns: Mapping[str, np.ndarray] = self.__dict__.get("columns", {})
        if name in columns:
            return columns[name]
        raise AttributeError(f"{type(self).__name__!r} object has no attribute {name!r}")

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
class Observable:
    """How one observable of the catalogue maps onto the native per-replica functions."""

    mean: Callable[..., float]
    prefix: str  # native functions <prefix>_values, <prefix>_values_at, <prefix>_sum
    params: tuple[str, ...]  # the observable's own parameters, in native order
    time: bool  # a time with a step budget: escape flags and a cap
    reduction: str  # the mean's final division (see _native.final_division)
    streamed: bool  # summed in the chunks of chunk_plan
    counts: str | None = None  # the name of an integer column per replica


# What the native functions return: values, escape flags and an integer column as raw bytes.
_RawSample = tuple[bytearray, "bytearray | None", "bytearray | None"]


def _max_bytes() -> int:
    return int(_native.max_bytes())


def _check_budget(count: int, observable: Observable, with_indices: bool) -> None:
    per_replica = 8 + (1 if observable.time else 0) + (8 if observable.counts else 0) + (8 if with_indices else 0)
    needed = count * per_replica
    cap = _max_bytes()
    if needed > cap:
        raise MemoryError(
            f"a sample of {count} replicas needs {needed} bytes, more than VESKO_MAX_BYTES allows "
            f"({cap} bytes): compute it in ranges (first=, replicas=), or sum the replicas without "
            f"storing their values with vesko_tools.replicas.range_sum or ensemble_sum"
        )


def as_count(value: Any, name: str) -> int:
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


# The smallest piece a sample with a progress bar is cut into (of about PIECES).
_MIN_PIECE = 512


def sample(
    observable: Observable,
    params: tuple[Any, ...],
    cap: float | None,
    replicas: Any,
    seed: Any,
    first: Any,
    indices: Any,
    progress: bool | Mapping[str, Any],
) -> Sample:
    seed = as_count(seed, "seed")
    values_fn: Callable[..., _RawSample] = getattr(_native, f"{observable.prefix}_values")
    at_fn: Callable[..., _RawSample] = getattr(_native, f"{observable.prefix}_values_at")

    if indices is not None:
        if replicas is not None:
            raise TypeError("give either replicas (with first) or indices=, not both")
        if first != 0:
            raise TypeError("first= has no meaning with indices=")
        chosen = _as_indices(indices, lambda n: _check_budget(n, observable, True))  # the sample keeps its own
        count = int(chosen.shape[0])

        def run(begin: int, end: int) -> _RawSample:
            return at_fn(*params, seed, chosen[begin:end])

        start: int | None = None
        replica_indices: np.ndarray | None = chosen
    else:
        if replicas is None:
            raise TypeError("missing a required argument: 'replicas' (or give indices=)")
        count = as_count(replicas, "replicas")
        start = as_count(first, "first")
        if start + count > _U64_MAX + 1:
            raise OverflowError("first + replicas exceeds the largest replica index (2**64)")
        _check_budget(count, observable, False)

        def run(begin: int, end: int) -> _RawSample:
            return values_fn(*params, seed, start + begin, end - begin)

        replica_indices = None

    if not progress:
        # One piece: the native arrays become the sample's, without a copy.
        raw_values, raw_escaped, raw_counts = run(0, count)
        values = np.frombuffer(raw_values, dtype=np.float64)
        escaped = None if raw_escaped is None else np.frombuffer(raw_escaped, dtype=np.bool_)
        counts = None if raw_counts is None else np.frombuffer(raw_counts, dtype=np.uint64)
    else:
        values, escaped, counts = _sample_in_pieces(run, count, observable, progress)
    columns: dict[str, np.ndarray] = {}
    if observable.counts is not None and counts is not None:
        counts.flags.writeable = False
        columns[observable.counts] = counts
    values.flags.writeable = False
    if replica_indices is not None:
        replica_indices.flags.writeable = False
    if escaped is not None:
        escaped.flags.writeable = False
    return Sample(values, escaped, cap, seed, start, replica_indices, columns)


def _sample_in_pieces(
    run: Callable[[int, int], _RawSample], count: int, observable: Observable, progress: bool | Mapping[str, Any]
) -> tuple[np.ndarray, np.ndarray | None, np.ndarray | None]:
    """A sample computed piece by piece for a progress bar, each piece written
    into the arrays returned (a piece at a time is the only extra memory)."""
    step = max(_MIN_PIECE, math.ceil(count / PIECES)) if count else 1
    values = np.empty(count, dtype=np.float64)
    escaped = np.empty(count, dtype=np.bool_) if observable.time else None
    counts = np.empty(count, dtype=np.uint64) if observable.counts is not None else None
    bar = progress_bar(count, progress, unit="replica", desc="replicas", unit_scale=True)
    try:
        for begin in range(0, count, step):
            end = min(count, begin + step)
            raw_values, raw_escaped, raw_counts = run(begin, end)
            values[begin:end] = np.frombuffer(raw_values, dtype=np.float64)
            if escaped is not None and raw_escaped is not None:
                escaped[begin:end] = np.frombuffer(raw_escaped, dtype=np.bool_)
            if counts is not None and raw_counts is not None:
                counts[begin:end] = np.frombuffer(raw_counts, dtype=np.uint64)
            del raw_values, raw_escaped, raw_counts
            bar.update(end - begin)
    finally:
        bar.close()
    return values, escaped, counts


def time_cap(max_steps: Any, dt: Any) -> float:
    return float(dt) * float(as_count(max_steps, "max_steps"))
