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

# The distributed sums live in _distributed, the sweeps in _sweeps, over the
# runner they share (_runner); this module is where users find them.
from __future__ import annotations

from ._distributed import ensemble_mean, local_cluster
from ._sweeps import point_seed, run_grid

__all__ = ["ensemble_mean", "local_cluster", "point_seed", "run_grid"]

for _function in (ensemble_mean, local_cluster, point_seed, run_grid):
    _function.__module__ = __name__  # documented, pickled and shown as vesko_tools.cluster.<name>
del _function
