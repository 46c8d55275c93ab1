"""The workflow around :mod:`vesko`: per-replica samples, statistics with honest
intervals, ensembles and sweeps on Dask, a scikit-learn estimator, saved
forests and figures.

Submodules are imported on first use, so that ``import vesko_tools`` stays
cheap and heavy optional dependencies load only when they are needed.
:class:`vesko_tools.PanicException` is the type of :mod:`vesko`'s fatal
errors (the very type the module raises, which derives from
:class:`BaseException`).
A :class:`vesko.Forest` pickles (and so copies, and ships with joblib and
Dask) through its saved form in :mod:`vesko_tools.forests`, as soon as
:mod:`vesko` is imported.
"""

from __future__ import annotations

import importlib
from typing import TYPE_CHECKING, Any

if TYPE_CHECKING:
    from ._native import PanicException

__all__ = ["PanicException", "__version__"]

# Submodules loaded on first attribute access (``vesko_tools.stats`` and so on).
_SUBMODULES: frozenset[str] = frozenset(
    {"cluster", "forests", "plots", "replicas", "sklearn", "stats", "theory", "timestep"}
)


def __getattr__(name: str) -> Any:
    if name == "PanicException":
        # Named by the native part, which loads only when first asked for.
        return importlib.import_module(f"{__name__}._native").PanicException
    if name in _SUBMODULES:
        return importlib.import_module(f"{__name__}.{name}")
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def __dir__() -> list[str]:
    return sorted(set(globals()) | _SUBMODULES | {"PanicException"})


def _version() -> str:
    import vesko

    return str(vesko.__version__)


__version__: str = _version()
