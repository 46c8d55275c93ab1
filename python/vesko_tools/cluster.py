"""Ensembles and parameter sweeps on Dask (or any executor), with the same bits.

:func:`ensemble_mean` cuts the replica range of one of :mod:`vesko`'s means
into pieces along the module's fixed midpoint tree, sums each piece on a
worker and combines the piece sums in tree order, so that its result equals
the direct call bit for bit whatever the number of pieces or workers.

:func:`run_grid` runs one call per point of a parameter grid, each with a
seed derived from the point's own values by a stable hash, and returns (and
optionally saves to Parquet, resumably) a table with one row per point.

:func:`local_cluster` starts a ``LocalCluster`` whose worker processes share
the cores without oversubscribing them. On a batch cluster give each worker
one Dask thread and set ``RAYON_NUM_THREADS`` to the cores of its job (see the
README).

``executor`` is a ``distributed.Client``, any
``concurrent.futures.Executor``, or ``None`` to compute in this process.
"""

from __future__ import annotations

import concurrent.futures
import contextlib
import dataclasses
import hashlib
import itertools
import json
import math
import os
import time
from collections.abc import Callable, Iterable, Iterator, Mapping, Sequence
from dataclasses import dataclass
from typing import Any

import numpy as np

from . import _native
from . import replicas as _replicas

__all__ = ["ensemble_mean", "local_cluster", "point_seed", "run_grid"]


# --- running tasks on an executor ------------------------------------------


@dataclass(frozen=True)
class _FatalError:
    """A fatal error of the module raised in a worker process, carried back as
    a value: its exception type cannot be pickled, and an exception outside
    ``Exception`` would break the Dask client that receives it."""

    message: str


def _guarded(function: Callable[..., Any], *args: Any, **kwargs: Any) -> Any:
    try:
        return function(*args, **kwargs)
    except (KeyboardInterrupt, SystemExit, GeneratorExit):
        raise
    except Exception:
        raise
    except BaseException as error:  # noqa: BLE001 - the module's fatal errors derive from BaseException
        return _FatalError(str(error))


def _raise_fatal(failure: _FatalError) -> None:
    """Raises a worker's fatal error here as the module's own exception type."""
    from ._native import PanicException

    raise PanicException(failure.message)


def _is_dask_client(executor: Any) -> bool:
    try:
        import distributed
    except ImportError:  # pragma: no cover - dask is in the tools extra
        return False
    return isinstance(executor, distributed.Client)


# What a runner yields, instead of a result, when ``tick`` seconds pass without one.
_TICK = object()


class _Runner:
    """Submits calls to an executor (or runs them here) and gives
    ``(tag, result)`` as they finish."""

    def __init__(self, executor: Any) -> None:
        if (
            executor is not None
            and not _is_dask_client(executor)
            and not isinstance(executor, concurrent.futures.Executor)
        ):
            raise TypeError(
                "executor must be a distributed.Client, a concurrent.futures.Executor or None, "
                f"not {type(executor).__name__}"
            )
        self.executor = executor

    @contextlib.contextmanager
    def running(
        self, calls: Sequence[tuple[Any, Callable[..., Any], tuple[Any, ...]]], *, tick: float | None = None
    ) -> Iterator[Iterator[tuple[Any, Any]]]:
        """Yields an iterator over ``(tag, result)`` as the calls finish and,
        with ``tick``, ``(_TICK, None)`` whenever that many seconds pass
        without a result (never here: each call runs when the iterator asks for
        it). Leaving the block cancels what is left."""
        if self.executor is None:
            yield ((tag, function(*args)) for tag, function, args in calls)
        elif _is_dask_client(self.executor):
            client = self.executor
            futures: list[Any] = []
            try:
                for _, function, args in calls:
                    futures.append(client.submit(_guarded, function, *args, pure=False))
                yield _dask_results(client, futures, [tag for tag, _, _ in calls], tick)
            except KeyboardInterrupt:
                _stop_on_cluster(client, futures)
                raise
            finally:
                client.cancel(futures)
        else:
            submitted: dict[Any, Any] = {}
            try:
                for tag, function, args in calls:
                    submitted[self.executor.submit(_guarded, function, *args)] = tag
                yield _futures_results(submitted, tick)
            finally:
                for future in submitted:
                    future.cancel()


def _stop_on_cluster(client: Any, futures: Sequence[Any]) -> None:
    """After Ctrl-C: cancels ``futures`` and restarts the worker processes
    that were computing them, and waits until they are back, so that the
    next call on the cluster starts at once. A worker cannot stop a call in
    its thread (Ctrl-C is heard by a main thread only), and would otherwise
    compute each cancelled call to its end before taking the next one. Where
    that cannot be done (workers without a nanny) the calls are only
    cancelled."""
    keys = {future.key for future in futures}
    try:
        busy = [worker for worker, tasks in client.processing().items() if keys.intersection(tasks)]
        workers = len(client.nthreads())
    except Exception:  # noqa: BLE001 - a scheduler that cannot answer: cancelling is all we can do
        busy, workers = [], 0
    client.cancel(futures)
    if not busy:
        return
    try:
        client.run(_kill_worker_process, workers=busy, nanny=True)
    except Exception:  # noqa: BLE001 - workers without a nanny cannot be restarted
        return
    deadline = time.monotonic() + _RESTART_SECONDS
    while time.monotonic() < deadline:
        try:
            current = client.nthreads()
        except Exception:  # noqa: BLE001
            return
        if len(current) >= workers and not set(busy) & set(current):
            return
        time.sleep(0.05)


# How long a Ctrl-C waits for the worker processes it restarted.
_RESTART_SECONDS = 30.0


def _kill_worker_process(dask_worker: Any = None) -> None:
    """Runs in a worker's nanny: kills the worker process at once (the nanny
    starts a new one); a graceful close would wait for the running call."""
    import signal

    pid = getattr(getattr(getattr(dask_worker, "process", None), "process", None), "pid", None)
    if pid is not None:
        os.kill(pid, getattr(signal, "SIGKILL", signal.SIGTERM))


def _futures_results(futures: Mapping[Any, Any], tick: float | None) -> Iterator[tuple[Any, Any]]:
    pending = set(futures)
    while pending:
        done, pending = concurrent.futures.wait(pending, timeout=tick, return_when=concurrent.futures.FIRST_COMPLETED)
        if not done:
            yield _TICK, None
        for future in done:
            yield futures[future], _checked(future.result())


def _dask_results(
    client: Any, futures: Sequence[Any], tags: Sequence[Any], tick: float | None
) -> Iterator[tuple[Any, Any]]:
    import distributed

    order = {future.key: i for i, future in enumerate(futures)}
    pending = list(futures)
    while pending:
        try:
            done = distributed.wait(pending, timeout=tick, return_when="FIRST_COMPLETED").done  # type: ignore[no-untyped-call, unused-ignore]
        except TimeoutError:
            yield _TICK, None
            continue
        pending = [future for future in pending if future not in done]
        finished = sorted(done, key=lambda future: order[future.key])
        for future, result in zip(finished, client.gather(finished)):
            yield tags[order[future.key]], _checked(result)


def _checked(result: Any) -> Any:
    if isinstance(result, _FatalError):
        _raise_fatal(result)
    return result


def _progress_bar(total: int, progress: Any, unit: str, desc: str) -> Any:
    if not progress:
        return None
    from tqdm.auto import tqdm  # type: ignore[import-untyped, unused-ignore]

    options = {"total": total, "unit": unit, "desc": desc}
    if isinstance(progress, Mapping):
        options.update(progress)
    return tqdm(**options)


# --- ensemble_mean ---------------------------------------------------------


def _share(total: int, weights: Sequence[int]) -> list[int]:
    """``total`` pieces shared in proportion to ``weights`` (largest remainders),
    at least one each; ``total >= len(weights)``."""
    extra = total - len(weights)
    whole = sum(weights) or 1
    quotas = [extra * w / whole for w in weights]
    shares = [1 + math.floor(q) for q in quotas]
    order = sorted(range(len(weights)), key=lambda i: (-(quotas[i] - math.floor(quotas[i])), i))
    for i in order[: total - sum(shares)]:
        shares[i] += 1
    return shares


def _sum_ranges(
    function: Callable[..., float], args: tuple[Any, ...], kwargs: dict[str, Any], ranges: Sequence[tuple[int, int]]
) -> list[float]:
    """Runs on a worker: the midpoint sum of each replica range."""
    return [_replicas.range_sum(function, *args, first=start, count=length, **kwargs) for start, length in ranges]


def _default_tasks(executor: Any) -> int:
    if _is_dask_client(executor):
        threads = sum(executor.nthreads().values())
    else:
        threads = getattr(executor, "_max_workers", None) or os.cpu_count() or 1
    return _TASKS_PER_WORKER * max(1, int(threads))


# Pieces per worker when the caller gives no task count: enough for replicas of
# very different cost to even out across workers, few enough that scheduling
# stays a small part of the time (see benchmarks/bench_cluster.py).
_TASKS_PER_WORKER = 4


def ensemble_mean(
    function: Callable[..., float],
    *args: Any,
    executor: Any = None,
    tasks: int | None = None,
    progress: Any = False,
    **kwargs: Any,
) -> float:
    """``function(*args, **kwargs)``, bit for bit, with its replicas summed in
    pieces on ``executor``.

    ``function`` is one of :func:`vesko.mean_residence_time`,
    :func:`vesko.tauramd_egress_time`, :func:`vesko.free_diffusion_deff` and
    :func:`vesko.crowded_diffusion_deff`, or a mean of the companion's own
    observables (:mod:`vesko_tools.replicas`), followed by exactly its arguments.
    The replica range is cut into ``tasks`` pieces along the module's fixed
    midpoint tree (fewer when there are fewer replicas); each piece is summed
    by a worker and the piece sums are added in tree order. For crowded
    diffusion the chunks are those of ``VESKO_MAX_BYTES`` as set in this
    process: their sums are added in chunk order to ``+0.0`` and no piece
    straddles two chunks (a task may sum several whole chunks).

    ``executor`` is a ``distributed.Client``, a
    ``concurrent.futures.Executor`` or ``None`` (this process: one call
    on all cores, or the pieces one after another when ``tasks`` is given).
    ``tasks`` defaults to four per worker thread of the executor. With
    ``progress=True`` (or a dict of tqdm options) a bar counts finished pieces.

    Workers must have the same version of vesko installed. A fatal error of
    the module in a worker is raised here as the direct call raises it.
    """
    observable = _replicas._observable(function)
    arguments = _replicas._bind(observable, args, kwargs)
    # Every argument is checked here, with the module's own messages, before
    # any work is sent out: an empty range converts them and sums nothing.
    _replicas.range_sum(function, *args, first=0, count=0, **kwargs)
    total_replicas = _replicas._as_count(arguments["replicas"], "replicas")
    if tasks is None:
        if executor is None:
            if progress:
                tasks = 1
            else:
                return _replicas.mean_from_sum(
                    function, _replicas.ensemble_sum(function, *args, **kwargs), *args, **kwargs
                )
        else:
            tasks = _default_tasks(executor)
    if isinstance(tasks, bool) or not isinstance(tasks, (int, np.integer)) or tasks < 1:
        raise ValueError(f"tasks must be a positive integer, not {tasks!r}")
    tasks = int(tasks)
    runner = _Runner(executor)

    streamed = observable.streamed
    chunks = _replicas.chunk_plan(total_replicas) if streamed else [(0, total_replicas)]

    # Each chunk's midpoint tree cut into its share of pieces (the module's own
    # cut, _native.tree_pieces), then the work of each task: a list of leaf ranges.
    if tasks >= len(chunks):
        shares = _share(tasks, [length for _, length in chunks])
        trees = [(start, length, share) for (start, length), share in zip(chunks, shares)]
    else:
        trees = [(start, length, 1) for start, length in chunks]
    tree_leaves = [[(first, count) for first, count in _native.tree_pieces(*tree)] for tree in trees]
    if tasks >= len(chunks):
        work = [[leaf] for leaves in tree_leaves for leaf in leaves if leaf[1] > 0]
    else:
        groups = _group_consecutive([length for _, length in chunks], tasks)
        work = []
        index = 0
        for size in groups:
            work.append([chunk for chunk in chunks[index : index + size] if chunk[1] > 0])
            index += size
        work = [w for w in work if w]

    sums: dict[tuple[int, int], float] = {}
    calls = [(i, _sum_ranges, (function, args, kwargs, ranges)) for i, ranges in enumerate(work)]
    bar = _progress_bar(len(calls), progress, "piece", "pieces")
    try:
        with runner.running(calls) as results:
            for i, piece_sums in results:
                for leaf, value in zip(work[i], piece_sums):
                    sums[leaf] = float(value)
                if bar is not None:
                    bar.update(1)
    finally:
        if bar is not None:
            bar.close()

    # An empty range sums to -0.0, as the module sums it; the leaves' sums are
    # added as the module adds them (_native.combine_pieces), the chunks' sums
    # in chunk order to +0.0.
    chunk_sums = [
        _native.combine_pieces(length, share, [-0.0 if leaf[1] == 0 else sums[leaf] for leaf in leaves])
        for (_, length, share), leaves in zip(trees, tree_leaves)
    ]
    if streamed:
        total = 0.0
        for chunk_sum in chunk_sums:
            total += chunk_sum
    else:
        total = chunk_sums[0]
    return _replicas.mean_from_sum(function, total, *args, **kwargs)


def _group_consecutive(lengths: Sequence[int], groups: int) -> list[int]:
    """Sizes of ``groups`` runs of consecutive items with about equal total
    length each (every run non-empty, ``groups <= len(lengths)``)."""
    total = sum(lengths)
    sizes = []
    index = 0
    done = 0  # total length of the items already grouped
    for g in range(groups - 1):
        last_allowed = len(lengths) - (groups - 1 - g)  # leave one item per later group
        target = total * (g + 1) / groups
        size = 1
        done += lengths[index]
        while index + size < last_allowed and done + lengths[index + size] <= target:
            done += lengths[index + size]
            size += 1
        sizes.append(size)
        index += size
    sizes.append(len(lengths) - index)
    return sizes


# --- run_grid --------------------------------------------------------------


def _canonical(value: Any) -> Any:
    """A JSON form of an argument value that names its kind, so that equal
    arguments always encode alike (numpy scalars as their Python kind) and
    ``4`` and ``4.0`` stay distinct."""
    if value is None:
        return None
    if isinstance(value, (bool, np.bool_)):
        return ["b", bool(value)]
    if isinstance(value, (int, np.integer)):
        return ["i", str(int(value))]
    if isinstance(value, (float, np.floating)):
        return ["f", float(value).hex()]
    if isinstance(value, str):
        return ["s", value]
    if isinstance(value, np.ndarray):
        return ["l", [_canonical(v) for v in value.tolist()]]
    if isinstance(value, (list, tuple)):
        return ["l", [_canonical(v) for v in value]]
    if isinstance(value, Mapping):
        return ["d", [[str(k), _canonical(value[k])] for k in sorted(value, key=str)]]
    raise TypeError(f"run_grid cannot encode an argument of type {type(value).__name__} stably")


def _function_name(function: Callable[..., Any]) -> str:
    name = getattr(function, "__qualname__", None) or getattr(function, "__name__", None)
    if not isinstance(name, str):
        raise TypeError(f"run_grid needs a named function, not {function!r}")
    return f"{getattr(function, '__module__', None) or ''}.{name}"


def _encode(items: Iterable[tuple[str, Any]]) -> list[Any]:
    return [[key, _canonical(value)] for key, value in sorted(items)]


def point_seed(function: Callable[..., Any], point: Mapping[str, Any], seed: int = 0) -> int:
    """The seed :func:`run_grid` gives ``function`` at ``point`` (a mapping of
    the swept arguments to their values) in a sweep of seed ``seed``: the
    first eight bytes (little-endian) of the BLAKE2b hash of the function's
    name, the point's items sorted by name and ``seed``. It depends on nothing
    else, neither the process nor the grid around the point."""
    seed = _replicas._as_count(seed, "seed")
    text = json.dumps([_function_name(function), _encode(point.items()), str(seed)], separators=(",", ":"))
    digest = hashlib.blake2b(text.encode("utf-8"), digest_size=8, person=b"vesko.run_grid").digest()
    return int.from_bytes(digest, "little")


def _call_point(function: Callable[..., Any], fixed: Mapping[str, Any], point: Mapping[str, Any], seed: int) -> Any:
    return function(**fixed, **point, seed=seed)


_METADATA_KEY = b"vesko_tools.run_grid"
# A resumable sweep on an executor rewrites its file at most this often
# (seconds), and once more when it stops: a kill loses at most this much
# finished work. While it waits for results it wakes this often to write.
_SAVE_INTERVAL = 1.0
_TICK_SECONDS = 0.25


def _table(
    keys: Sequence[str], rows: Sequence[tuple[Mapping[str, Any], int, Any]], fields: Sequence[str] | None = None
) -> Any:
    """The sweep's DataFrame, built the same way whatever ran the points and
    wherever their values came from: the swept arguments, ``seed``, then
    ``value`` (``fields`` None) or one column per field of the results."""
    import pandas as pd  # type: ignore[import-untyped, unused-ignore]

    columns: dict[str, Any] = {key: [point[key] for point, _, _ in rows] for key in keys}
    frame = pd.DataFrame(columns, index=pd.RangeIndex(len(rows)))
    frame["seed"] = np.array([s for _, s, _ in rows], dtype=np.uint64)
    results = {"value": [v for _, _, v in rows]} if fields is None else {f: [v[f] for _, _, v in rows] for f in fields}
    for column, values in results.items():
        # Floats with gaps, or no values at all, are float64 with NaN for
        # None: Parquet keeps a NaN as a null, which reads back as None.
        floats = all(v is None or isinstance(v, (float, np.floating)) for v in values)
        frame[column] = pd.Series(values, index=frame.index, dtype=np.float64 if floats else None)
    return frame


# --- what a sweep can store ------------------------------------------------

_STORABLE = (
    "it stores a number, a string, a bool or None (as the column 'value'), or a dataclass, named tuple "
    "or mapping with string keys of those, nested or not (one column per field, nested names joined by '.')"
)


def _point_text(point: Mapping[str, Any]) -> str:
    return ", ".join(f"{key}={value!r}" for key, value in point.items())


def _leaf_kind(where: str, what: str, value: Any) -> str:
    """The kind of column ``value`` goes to ('none' for None), or TypeError
    saying why it cannot be stored (``what`` names it in the message)."""
    if value is None:
        return "none"
    if isinstance(value, (bool, np.bool_)):
        return "bool"
    if isinstance(value, (int, np.integer)):
        if not -(2**63) <= int(value) < 2**64:
            raise TypeError(f"{where}: {what} is an integer beyond 64 bits; {_STORABLE}")
        return "number"
    if isinstance(value, (float, np.floating)):
        return "number"
    if isinstance(value, str):
        return "string"
    raise TypeError(f"{where}: {what} is of type {type(value).__name__}; {_STORABLE}")


def _items(result: Any) -> list[tuple[Any, Any]] | None:
    """The fields of a structured result, in their order; None for others."""
    if dataclasses.is_dataclass(result) and not isinstance(result, type):
        return [(field.name, getattr(result, field.name)) for field in dataclasses.fields(result)]
    names = getattr(type(result), "_fields", None)
    if isinstance(result, tuple) and isinstance(names, tuple):
        return list(zip(names, result))
    if isinstance(result, Mapping):
        return list(result.items())
    return None


class _Results:
    """The layout of a sweep's results, fixed by the first one (or by the
    file it resumes): a plain value in the column ``value`` (``fields`` None)
    or named fields, each a column of one kind. Checks every result against
    it and gives the form a row keeps."""

    def __init__(self, keys: Sequence[str], fields: Sequence[str] | None = None, known: bool = False) -> None:
        self.keys = list(keys)
        self.fields = None if fields is None else list(fields)
        self.known = known
        self.kinds: dict[str, str] = {}

    def row(self, point: Mapping[str, Any], result: Any) -> Any:
        """``result`` as a row keeps it (itself, or a dict by field), or
        TypeError / ValueError at the first that cannot be stored."""
        where = f"run_grid cannot store the result at point {_point_text(point)}"
        items = _items(result)
        if items is None:
            kind = _leaf_kind(where, "it", result)
            stored, fields = result, None
            self._check_kind(where, "value", kind)
        else:
            stored = {}
            self._flatten(where, "", items, stored)
            if not stored:
                raise TypeError(f"{where}: it is a {type(result).__name__} without fields; {_STORABLE}")
            fields = list(stored)
        if not self.known:
            clash = sorted(set(fields or ["value"]) & ({"seed"} | set(self.keys)))
            if clash:
                raise ValueError(
                    f"{where}: its field {clash[0]!r} would share its column with "
                    f"{'the seed' if clash[0] == 'seed' else 'the swept argument ' + repr(clash[0])}"
                )
            self.fields, self.known = fields, True
        elif fields != self.fields:
            raise ValueError(
                f"{where}: it has {_describe(fields)} where the sweep's other results have {_describe(self.fields)}"
            )
        return stored

    def _flatten(self, where: str, prefix: str, items: list[tuple[Any, Any]], stored: dict[str, Any]) -> None:
        for name, value in items:
            if not isinstance(name, str):
                raise TypeError(f"{where}: its field {name!r} is not named by a string; {_STORABLE}")
            column = prefix + name
            inner = _items(value)
            if inner is not None:
                self._flatten(where, column + ".", inner, stored)
                continue
            kind = _leaf_kind(where, f"its field {column!r}", value)
            self._check_kind(where, column, kind)
            stored[column] = value

    def _check_kind(self, where: str, column: str, kind: str) -> None:
        if kind == "none":
            return
        earlier = self.kinds.setdefault(column, kind)
        if earlier != kind:
            name = "it" if column == "value" and self.fields is None else f"its field {column!r}"
            raise TypeError(f"{where}: {name} is a {kind} where earlier results gave a {earlier}")


def _describe(fields: Sequence[str] | None) -> str:
    return "a plain value" if fields is None else "the fields " + ", ".join(fields)


class _Store:
    """The Parquet file of a resumable sweep: its finished rows by seed.

    Its metadata holds a checksum of every row, so that a value damaged on
    disk is refused instead of resumed. Writes go to a temporary file beside
    it, named after the writing process, that is then renamed over it."""

    def __init__(self, path: str | os.PathLike[str], metadata: dict[str, Any], keys: Sequence[str]) -> None:
        # Imported now, not when the first row is due: they take seconds to
        # load on a busy machine.
        import pandas  # type: ignore[import-untyped, unused-ignore] # noqa: F401
        import pyarrow.parquet  # type: ignore[import-untyped, unused-ignore] # noqa: F401

        self.path = os.fspath(path)
        self.directory = os.path.dirname(os.path.abspath(self.path))
        self.metadata = json.dumps(metadata, separators=(",", ":"), sort_keys=True)
        self.keys = list(keys)
        self.stored: dict[int, tuple[dict[str, Any], int, Any]] = {}
        self.results = _Results(keys)  # fixed by the file, or by the first result
        self.hashed: dict[int, str] = {}  # checksums by seed of the rows saved with columns of
        self.hashed_types: list[Any] = []  # these types
        if os.path.exists(self.path):
            self._load(metadata)
        self._remove_stale_temporaries()

    def _temporary(self, pid: int) -> str:
        return os.path.join(self.directory, f".{os.path.basename(self.path)}.{pid}.tmp")

    def _remove_stale_temporaries(self) -> None:
        """Removes the temporary files of writers that were killed mid-write
        (a process that is gone, or this one's id reused)."""
        prefix, suffix = f".{os.path.basename(self.path)}.", ".tmp"
        try:
            names = os.listdir(self.directory)
        except OSError:
            return
        for name in names:
            digits = name[len(prefix) : -len(suffix)]
            if not (name.startswith(prefix) and name.endswith(suffix) and digits.isdigit()):
                continue
            pid = int(digits)
            if pid == os.getpid() or not _process_exists(pid):
                with contextlib.suppress(FileNotFoundError):
                    os.remove(os.path.join(self.directory, name))

    def _load(self, metadata: dict[str, Any]) -> None:
        import pyarrow.parquet as pq  # type: ignore[import-untyped, unused-ignore]

        try:
            table = pq.read_table(self.path)
        except Exception as error:
            raise ValueError(f"out={self.path!r} is not a Parquet file of run_grid: {error}") from error
        raw = (table.schema.metadata or {}).get(_METADATA_KEY)
        if raw is None:
            raise ValueError(f"out={self.path!r} was not written by run_grid: give another file, or remove it")
        try:
            theirs = json.loads(raw)
            if not isinstance(theirs, dict):
                raise ValueError("not a JSON object")
        except ValueError as error:
            raise ValueError(f"out={self.path!r} has damaged run_grid metadata ({error}): remove it") from error
        differ = [
            field for field in ("function", "fixed", "seed", "parameters") if theirs.get(field) != metadata[field]
        ]
        if differ:
            raise ValueError(
                f"out={self.path!r} holds a sweep with another {', '.join(differ)} than this one "
                f"(it was written for {theirs.get('function')}, seed {theirs.get('seed')}): "
                "give another file, or remove it to start afresh"
            )
        rows = table.to_pylist()
        checksums = (table.schema.metadata or {}).get(_CHECKSUMS_KEY, b"").decode("ascii", "replace")
        if len(checksums) != _CHECKSUM_DIGITS * len(rows):
            raise ValueError(
                f"out={self.path!r} holds {len(rows)} rows but checksums for "
                f"{len(checksums) / _CHECKSUM_DIGITS:g}: remove it to start afresh"
            )
        columns = table.column_names
        for i, row in enumerate(rows):
            if _row_checksum(row, columns) != checksums[i * _CHECKSUM_DIGITS : (i + 1) * _CHECKSUM_DIGITS]:
                point = ", ".join(f"{key}={row.get(key)!r}" for key in self.keys)
                raise ValueError(
                    f"out={self.path!r} is damaged: the row of point {point} (row {i}) does not match its "
                    "checksum; remove the file to start afresh"
                )
        fields = theirs.get("results")
        expected = ["value"] if fields is None else fields
        if fields is not None and not (isinstance(fields, list) and all(isinstance(f, str) for f in fields)):
            raise ValueError(f"out={self.path!r} has damaged run_grid metadata (results {fields!r}): remove it")
        if columns != [*self.keys, "seed", *expected] and rows:
            raise ValueError(
                f"out={self.path!r} has columns {columns} where run_grid wrote {[*self.keys, 'seed', *expected]}"
            )
        if rows:
            self.results = _Results(self.keys, fields, known=True)
        for row in rows:
            seed = int(row["seed"])
            swept = {key: row[key] for key in self.keys}
            result = row["value"] if fields is None else {field: row[field] for field in fields}
            self.stored[seed] = (swept, seed, self.results.row(swept, result))

    def _metadata_with_results(self) -> str:
        metadata = json.loads(self.metadata)
        if self.results.fields is not None:
            metadata["results"] = self.results.fields
        return json.dumps(metadata, separators=(",", ":"), sort_keys=True)

    def _checksums(self, table: Any) -> str:
        """The checksums of the rows of ``table``, of the values as they are
        stored, read back as resuming reads them. A row keeps its values from
        one save to the next while the column types stay: only new rows are
        hashed then, so that saving after each point stays linear."""
        types = [field.type for field in table.schema]
        if types != self.hashed_types:
            self.hashed, self.hashed_types = {}, types
        seeds = table.column("seed").to_pylist()
        new = [i for i, seed in enumerate(seeds) if seed not in self.hashed]
        for i, row in zip(new, table.take(new).to_pylist() if new else []):
            self.hashed[seeds[i]] = _row_checksum(row, table.column_names)
        return "".join(self.hashed[seed] for seed in seeds)

    def save(self, rows: Sequence[tuple[Mapping[str, Any], int, Any]]) -> None:
        """Writes ``rows`` and the stored rows of points outside them, to a
        temporary file that then replaces the old one, durably."""
        import pyarrow as pa  # type: ignore[import-untyped, unused-ignore]
        import pyarrow.parquet as pq  # type: ignore[import-untyped, unused-ignore]

        seeds = {seed for _, seed, _ in rows}
        everything = list(rows) + [row for seed, row in self.stored.items() if seed not in seeds]
        table = pa.Table.from_pandas(_table(self.keys, everything, self.results.fields), preserve_index=False)
        checksums = self._checksums(table)
        table = table.replace_schema_metadata(
            {
                **(table.schema.metadata or {}),
                _METADATA_KEY: self._metadata_with_results().encode(),
                _CHECKSUMS_KEY: checksums.encode("ascii"),
            }
        )
        temporary = self._temporary(os.getpid())
        try:
            with open(temporary, "wb") as handle:
                pq.write_table(table, handle)
                handle.flush()
                os.fsync(handle.fileno())
            os.replace(temporary, self.path)
        except BaseException:
            if os.path.exists(temporary):
                os.remove(temporary)
            raise
        _sync_directory(self.directory)


_CHECKSUMS_KEY = b"vesko_tools.run_grid.checksums"
_CHECKSUM_DIGITS = 16  # hexadecimal digits per row


def _row_checksum(row: Mapping[str, Any], columns: Sequence[str]) -> str:
    """The BLAKE2b hash (8 bytes, in hexadecimal) of a row's values, by column
    in the table's order: any changed bit of any value changes it."""
    text = json.dumps([[column, _canonical(row[column])] for column in columns], separators=(",", ":"))
    return hashlib.blake2b(text.encode("utf-8"), digest_size=8, person=b"vesko.grid.row").hexdigest()


def _process_exists(pid: int) -> bool:
    try:
        os.kill(pid, 0)
    except (ProcessLookupError, OverflowError):
        return False  # gone, or an id no process can have
    except OSError:
        return True  # another user's process, or no way to tell: keep its file
    return True


def _sync_directory(directory: str) -> None:
    """Makes a rename in ``directory`` durable (where directories can be
    synced: POSIX systems)."""
    if not hasattr(os, "O_DIRECTORY"):
        return
    descriptor = os.open(directory, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(descriptor)
    finally:
        os.close(descriptor)


def run_grid(
    function: Callable[..., Any],
    grid: Mapping[str, Iterable[Any]],
    *,
    fixed: Mapping[str, Any] | None = None,
    seed: int = 0,
    executor: Any = None,
    out: str | os.PathLike[str] | None = None,
    progress: Any = False,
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
    seed = _replicas._as_count(seed, "seed")
    name = _function_name(function)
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
        metadata = {"function": name, "fixed": _encode(fixed.items()), "seed": str(seed), "parameters": sorted(keys)}
        store = _Store(out, metadata, keys)
    values: dict[int, Any] = {}
    results_layout = _Results(keys)
    if store is not None:
        values = {s: store.stored[s][2] for s in seeds if s in store.stored}
        results_layout = store.results

    todo: dict[int, dict[str, Any]] = {}
    for point, s in zip(points, seeds):
        if s not in values and s not in todo:
            todo[s] = point
    calls = [(s, _call_point, (function, fixed, point, s)) for s, point in todo.items()]
    unique = len(set(seeds))
    bar = _progress_bar(unique, progress, "point", "points")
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
        with _Runner(executor).running(calls, tick=None if store is None else _TICK_SECONDS) as results:
            for s, value in results:
                if s is not _TICK:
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
    return _table(keys, [(point, s, values[s]) for point, s in zip(points, seeds)], results_layout.fields)


# --- local_cluster ---------------------------------------------------------


def local_cluster(n_workers: int | None = None, **kwargs: Any) -> Any:
    """A ``distributed.LocalCluster`` of ``n_workers`` worker processes
    that share this machine's cores without oversubscribing them.

    vesko parallelises inside each call, so every worker runs one task at a
    time (one Dask thread) and its process gets ``RAYON_NUM_THREADS`` set to
    its share of the cores. By default the cores are split between processes
    and threads as Dask splits them. Other keyword arguments go to
    ``LocalCluster`` (``dashboard_address=":8787"`` for the dashboard, which is
    off by default). Use it as a context manager, or close it, to stop the
    worker processes.
    """
    from dask.system import CPU_COUNT
    from distributed import LocalCluster
    from distributed.deploy.utils import nprocesses_nthreads

    cores = max(1, int(CPU_COUNT))
    if n_workers is None:
        n_workers, threads = nprocesses_nthreads(cores)  # type: ignore[no-untyped-call, unused-ignore]
    else:
        if isinstance(n_workers, bool) or not isinstance(n_workers, (int, np.integer)) or n_workers < 1:
            raise ValueError(f"n_workers must be a positive integer, not {n_workers!r}")
        n_workers = int(n_workers)
        threads = max(1, cores // n_workers)
    env = dict(kwargs.pop("env", None) or {})
    env["RAYON_NUM_THREADS"] = str(threads)
    kwargs.setdefault("dashboard_address", None)
    return LocalCluster(  # type: ignore[no-untyped-call, unused-ignore]
        n_workers=n_workers, threads_per_worker=1, processes=True, env=env, **kwargs
    )
