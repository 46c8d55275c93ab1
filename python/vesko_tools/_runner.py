"""Calls run on an executor (a ``distributed.Client``, any
``concurrent.futures.Executor``) or in this process, their results given back
as they finish, a fatal error of the module in a worker raised here as the
module's own exception. Shared by the distributed sums and the sweeps of
:mod:`vesko_tools.cluster`."""

from __future__ import annotations

import concurrent.futures
import contextlib
import os
import time
from collections.abc import Callable, Iterator, Mapping, Sequence
from dataclasses import dataclass
from typing import Any


@dataclass(frozen=True)
class FatalError:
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
        return FatalError(str(error))


def _raise_fatal(failure: FatalError) -> None:
    """Raises a worker's fatal error here as the module's own exception type."""
    from ._native import PanicException

    raise PanicException(failure.message)


def is_dask_client(executor: Any) -> bool:
    """Whether ``executor`` is a ``distributed.Client`` (never, without Dask)."""
    try:
        import distributed
    except ImportError:  # pragma: no cover - dask is in the tools extra
        return False
    return isinstance(executor, distributed.Client)


# What a runner yields, instead of a result, when ``tick`` seconds pass without one.
TICK = object()


class Runner:
    """Submits calls to an executor (or runs them here) and gives
    ``(tag, result)`` as they finish."""

    def __init__(self, executor: Any) -> None:
        if (
            executor is not None
            and not is_dask_client(executor)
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
        with ``tick``, ``(TICK, None)`` whenever that many seconds pass
        without a result (never here: each call runs when the iterator asks for
        it). Leaving the block cancels what is left."""
        if self.executor is None:
            yield ((tag, function(*args)) for tag, function, args in calls)
        elif is_dask_client(self.executor):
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
            yield TICK, None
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
            yield TICK, None
            continue
        pending = [future for future in pending if future not in done]
        finished = sorted(done, key=lambda future: order[future.key])
        for future, result in zip(finished, client.gather(finished)):
            yield tags[order[future.key]], _checked(result)


def _checked(result: Any) -> Any:
    if isinstance(result, FatalError):
        _raise_fatal(result)
    return result
