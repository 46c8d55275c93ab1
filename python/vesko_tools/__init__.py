"""The workflow around :mod:`vesko`: per-replica samples, statistics with honest
intervals, ensembles and sweeps on Dask, a scikit-learn estimator and figures.

Submodules are imported on first use, so that ``import vesko_tools`` stays
cheap and heavy optional dependencies load only when they are needed.
"""

from __future__ import annotations

import importlib
from typing import Any

__all__ = ["__version__"]

# Submodules loaded on first attribute access (``vesko_tools.stats`` and so on).
_SUBMODULES: frozenset[str] = frozenset({"cluster", "plots", "replicas", "sklearn", "stats", "timestep"})


def __getattr__(name: str) -> Any:
    if name in _SUBMODULES:
        return importlib.import_module(f"{__name__}.{name}")
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def __dir__() -> list[str]:
    return sorted(set(globals()) | _SUBMODULES)


def _version() -> str:
    import vesko

    return str(vesko.__version__)


__version__: str = _version()
