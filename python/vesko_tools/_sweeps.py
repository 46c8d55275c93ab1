"""Parameter sweeps: one call per point of a grid, each with a seed derived
from the point's own values (:func:`point_seed`), collected in a table and
optionally saved, resumably, to Parquet (:func:`run_grid`). Both are public
in :mod:`vesko_tools.cluster`."""

from __future__ import annotations

import hashlib
import itertools
import json
import os
import time
from collections.abc import Callable, Iterable, Mapping
from typing import Any

from ._progress import progress_bar
from ._runner import TICK, Runner
from ._sampling import as_count
from ._sweep_rows import Results, encode_items, function_name, sweep_table
from ._sweep_store import Store

__all__ = ["point_seed", "run_grid"]


def point_seed(function: Callable[..., Any], point: Mapping[str, Any], seed: int = 0) -> int:
    """The seed :func:`run_grid` gives ``function`` at ``point`` (a mapping of
    the swept arguments to their values) in a sweep of seed ``seed``: the
    first eight bytes (little-endian) of the BLAKE2b hash of the function's
    name, the point's items sorted by name and ``seed``. It depends on nothing
    else, neither the process nor the grid around the point."""
    seed = as_count(seed, "seed")
    text = json.dumps([function_name(function), encode_items(point.items()), str(seed)], separators=(",", ":"))
    digest = hashlib.blake2b(text.encode("utf-8"), digest_size=8, person=b"vesko.run_grid").digest()
    return int.from_bytes(digest, "little")


def _call_point(function: Callable[..., Any], fixed: Mapping[str, Any], point: Mapping[str, Any], seed: int) -> Any:
    return function(**fixed, **point, seed=seed)


# A resumable sweep on an executor rewrites its file at most this often
# (seconds), and once more when it stops: a kill loses at most this much
# finished work. While it waits for results it wakes this often to write.
_SAVE_INTERVAL = 1.0
_TICK_SECONDS = 0.25


def run_grid(
    function: Callable[..., Any],
    grid: Mapping[str, Iterable[Any]],
    *,
    fixed: Mapping[str, Any] | None = None,
    seed: int = 0,
    executor: Any = None,
    out: str | os.PathLike[str] | None = None,
    progress: bool | Mapping[str, Any] = False,
) -> Any:
    """One call of ``function`` per point of the Cartesian product of ``grid``.

    ``grid`` maps argument names to the values to sweep (the first name varies
    slowest), ``fixed`` gives the other arguments. Each point is called with
    ``seed=point_seed(function, point, seed)``, a stable hash of the function's
    name, the point's own values and ``seed``: it does not depend on the
    grid's order, its other points, the executor or the process.

    Returns a pandas ``DataFrame`` with one row per point in the grid's
    Cartesian order: the swept arguments, ``seed`` (uint64) and the result,
    the same (dtypes included) however the points were run. A number,
    string, bool or None is the column ``value``; a dataclass, named tuple or
    mapping with string keys gives one column per field (nested ones as
    ``outer.inner``). A result that cannot be stored is refused at the first
    point that gives it, with TypeError or ValueError.

    With ``out`` (a Parquet file), finished rows are saved as they arrive
    (to a temporary file renamed over ``out``, so that a kill never leaves a
    torn file) and points already saved are not run again: a killed sweep
    resumes where it stopped, and a grid can be extended. Every finished row
    is on disk within about a second; without an executor each row is written
    before the next point starts.
    A file written for another function, ``fixed``, ``seed`` or set of swept
    arguments is refused with ValueError.

    ``executor`` is a ``distributed.Client``, a
    ``concurrent.futures.Executor`` or ``None`` (one point after another
    here); ``progress=True`` (or a dict of tqdm options) shows a bar over
    finished points.
    """
    if not isinstance(grid, Mapping):
        raise TypeError(f"grid must be a mapping of argument names to values, not {type(grid).__name__}")
    fixed = dict(fixed or {})
    keys = list(grid)
    for key in keys:
        if not isinstance(key, str):
            raise TypeError(f"grid keys must be argument names, not {key!r}")
    for name in ("seed", "value"):
        if name in grid or name in fixed:
            reason = "each point's seed is derived from seed=" if name == "seed" else "it names the result column"
            raise ValueError(f"{name!r} cannot be swept or fixed: {reason}")
    both = sorted(set(keys) & set(fixed))
    if both:
        raise ValueError(f"arguments both swept and fixed: {', '.join(both)}")
    seed = as_count(seed, "seed")
    name = function_name(function)
    axes = []
    for key in keys:
        swept = grid[key]
        if isinstance(swept, (str, bytes)) or not isinstance(swept, Iterable):
            raise TypeError(f"grid[{key!r}] must be a sequence of values")
        axes.append(list(swept))
    points = [dict(zip(keys, combination)) for combination in itertools.product(*axes)]
    seeds = [point_seed(function, point, seed) for point in points]

    store = None
    if out is not None:
        metadata = {
            "function": name,
            "fixed": encode_items(fixed.items()),
            "seed": str(seed),
            "parameters": sorted(keys),
        }
        store = Store(out, metadata, keys)
    values: dict[int, Any] = {}
    results_layout = Results(keys)
    if store is not None:
        values = {s: store.stored[s][2] for s in seeds if s in store.stored}
        results_layout = store.results

    todo: dict[int, dict[str, Any]] = {}
    for point, s in zip(points, seeds):
        if s not in values and s not in todo:
            todo[s] = point
    calls = [(s, _call_point, (function, fixed, point, s)) for s, point in todo.items()]
    unique = len(set(seeds))
    bar = progress_bar(unique, progress, unit="point", desc="points")
    if bar is not None and unique - len(calls):
        bar.update(unique - len(calls))

    def finished_rows() -> list[tuple[Mapping[str, Any], int, Any]]:
        seen: set[int] = set()
        rows: list[tuple[Mapping[str, Any], int, Any]] = []
        for point, s in zip(points, seeds):
            if s in values and s not in seen:
                seen.add(s)
                rows.append((point, s, values[s]))
        return rows

    # Finished rows are written at most _SAVE_INTERVAL late. In this process
    # the next point starts as soon as the loop asks for it, and a call of the
    # module keeps the interpreter lock until it returns: there, each row is
    # written before the next point starts.
    serial = executor is None
    last_save = time.monotonic()
    unsaved = False
    try:
        with Runner(executor).running(calls, tick=None if store is None else _TICK_SECONDS) as results:
            for s, value in results:
                if s is not TICK:
                    values[s] = results_layout.row(todo[s], value)
                    unsaved = True
                    if bar is not None:
                        bar.update(1)
                if store is not None and unsaved and (serial or time.monotonic() - last_save >= _SAVE_INTERVAL):
                    last_save = time.monotonic()
                    store.save(finished_rows())
                    unsaved = False
    finally:
        if bar is not None:
            bar.close()
        if store is not None and (unsaved or not os.path.exists(store.path)):
            store.save(finished_rows())
    return sweep_table(keys, [(point, s, values[s]) for point, s in zip(points, seeds)], results_layout.fields)
