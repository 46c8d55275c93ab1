"""Distributed sums: the replicas of one of the module's means summed in
pieces on an executor and combined to the direct call's bits
(:func:`ensemble_mean`), and a local cluster that shares the cores
(:func:`local_cluster`). Both are public in :mod:`vesko_tools.cluster`."""

from __future__ import annotations

import math
import os
from collections.abc import Callable, Mapping, Sequence
from typing import Any

import numpy as np

from . import _native, replicas
from ._means import bind_arguments, observable_of
from ._progress import progress_bar
from ._runner import Runner, is_dask_client
from ._sampling import as_count

__all__ = ["ensemble_mean", "local_cluster"]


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
    return [replicas.range_sum(function, *args, first=start, count=length, **kwargs) for start, length in ranges]


def _default_tasks(executor: Any) -> int:
    if is_dask_client(executor):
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
    progress: bool | Mapping[str, Any] = False,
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
    observable = observable_of(function)
    arguments = bind_arguments(observable, args, kwargs)
    # Every argument is checked here, with the module's own messages, before
    # any work is sent out: an empty range converts them and sums nothing.
    replicas.range_sum(function, *args, first=0, count=0, **kwargs)
    total_replicas = as_count(arguments["replicas"], "replicas")
    if tasks is None:
        if executor is None:
            if progress:
                tasks = 1
            else:
                return replicas.mean_from_sum(
                    function, replicas.ensemble_sum(function, *args, **kwargs), *args, **kwargs
                )
        else:
            tasks = _default_tasks(executor)
    if isinstance(tasks, bool) or not isinstance(tasks, (int, np.integer)) or tasks < 1:
        raise ValueError(f"tasks must be a positive integer, not {tasks!r}")
    tasks = int(tasks)
    runner = Runner(executor)

    streamed = observable.streamed
    chunks = replicas.chunk_plan(total_replicas) if streamed else [(0, total_replicas)]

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
    bar = progress_bar(len(calls), progress, unit="piece", desc="pieces")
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
    return replicas.mean_from_sum(function, total, *args, **kwargs)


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
