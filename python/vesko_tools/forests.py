"""Saving fitted forests (:func:`to_bytes`, :func:`from_bytes`) and what a
fitted forest tells beyond its predictions: :func:`tree_predictions` (every
tree's value, for the spread of a prediction) and, from the rows, targets and
seed of its fit, :func:`impurity_importances` and :func:`oob_predictions`.

A fitted :class:`vesko.Forest` is kept as a small versioned byte string that
holds every tree node for node and bit for bit, so a forest read back predicts
exactly the same values as the one that was saved::

    data = to_bytes(forest)
    again = from_bytes(data)
    again.predict_many(rows) == forest.predict_many(rows)   # every bit

A forest pickles through these functions (:mod:`vesko` registers them with
``copyreg`` when it is imported), so that ``pickle``, ``copy.copy``,
``copy.deepcopy``, joblib and Dask (cloudpickle) handle forests, and
estimators that hold them. A pickle of a forest loads wherever ``vesko_tools``
is installed.

The byte string records the format's version, its own length and a checksum
of all of it. :func:`from_bytes` reads only what it can prove sound: a byte
string that is cut short, extended, damaged or of another format or version,
or whose trees would walk outside their nodes, raises ``ValueError``
saying which, and no forest is made.
"""

from __future__ import annotations

from typing import TYPE_CHECKING

import vesko

from . import _native

if TYPE_CHECKING:
    import numpy as np
    from numpy.typing import ArrayLike, NDArray
    from typing_extensions import Buffer

# numpy is imported by the functions that use it, so that unpickling a forest
# (which imports this module) stays light.

__all__ = ["to_bytes", "from_bytes", "tree_predictions", "impurity_importances", "oob_predictions", "bootstrap_sample"]


def to_bytes(forest: vesko.Forest) -> bytes:
    """The saved form of a fitted forest.

    Parameters
    ----------
    forest : vesko.Forest
        A fitted forest.

    Returns
    -------
    bytes
        A byte string that :func:`from_bytes` reads back into an equal
        forest; the same forest always gives the same bytes, on any machine.

    Raises
    ------
    TypeError
        If ``forest`` is not a :class:`vesko.Forest`.
    """
    return _native.forest_to_bytes(forest)


def from_bytes(data: Buffer) -> vesko.Forest:
    """A new forest from its saved form.

    Parameters
    ----------
    data : bytes-like
        A byte string written by :func:`to_bytes` (bytes, bytearray,
        memoryview or any other object with the buffer protocol, whose bytes
        need not be contiguous: a strided buffer is read through a copy).

    Returns
    -------
    vesko.Forest
        A forest that predicts exactly as the saved one did.

    Raises
    ------
    ValueError
        If ``data`` is not a complete, undamaged saved forest of this format
        version; the message says what is wrong.
    TypeError
        If ``data`` is not bytes-like.
    MemoryError
        If the forest cannot fit the memory this process can still get
        (checked before any tree is built; the cap ``VESKO_MAX_BYTES`` does
        not apply: whatever :meth:`vesko.Forest.fit` can build reads back).
    """
    return _native.forest_from_bytes(data)


def _rows(x: ArrayLike) -> NDArray[np.float64]:
    import numpy as np

    rows = np.ascontiguousarray(x, dtype=np.float64)
    if rows.ndim != 2:
        raise ValueError(f"x must be a 2-D array of rows, got {rows.ndim} dimension{'s' if rows.ndim != 1 else ''}")
    return rows


def _seed(seed: int) -> int:
    import numpy as np

    if not isinstance(seed, (int, np.integer)) or isinstance(seed, (bool, np.bool_)) or not 0 <= seed <= 2**64 - 1:
        raise ValueError(f"seed must be an integer in [0, 2**64 - 1], got {seed!r}")
    return int(seed)


def _fit_data(x: ArrayLike, y: ArrayLike) -> tuple[NDArray[np.float64], NDArray[np.float64]]:
    import numpy as np

    rows = _rows(x)
    targets = np.ascontiguousarray(y, dtype=np.float64)
    if targets.ndim != 1:
        raise ValueError(f"y must be a 1-D array of targets, got {targets.ndim} dimensions")
    if len(targets) != len(rows):
        raise ValueError(f"x and y must have the same length, got {len(rows)} rows and {len(targets)} targets")
    return rows, targets


def tree_predictions(forest: vesko.Forest, x: ArrayLike) -> NDArray[np.float64]:
    """Every tree's prediction for every row.

    Parameters
    ----------
    forest : vesko.Forest
        A fitted forest.
    x : array-like of shape (n_rows, n_features)
        Rows as wide as the forest's training rows.

    Returns
    -------
    ndarray of shape (n_rows, n_trees), float64
        Entry ``[r, t]`` is tree ``t``'s value for row ``r``. A row's
        entries summed in tree order starting from ``-0.0`` and divided by
        the tree count give exactly ``forest.predict_many(x)``; their spread
        (``.std(axis=1)``) says how much the trees disagree.

    Raises
    ------
    ValueError
        If ``x`` is not 2-D, or its width is not the forest's (the message
        names both).
    MemoryError
        If the array would exceed ``VESKO_MAX_BYTES`` (256 MiB by default),
        checked before anything is computed.

    Notes
    -----
    Computed on the worker pool without the interpreter lock, in the
    memory of the result; Ctrl-C stops it.
    """
    import numpy as np

    rows = _rows(x)
    values, n_trees = _native.forest_tree_predictions(forest, rows, rows.shape[0], rows.shape[1])
    return np.frombuffer(values, dtype=np.float64).reshape(rows.shape[0], n_trees)


def impurity_importances(forest: vesko.Forest, x: ArrayLike, y: ArrayLike, seed: int) -> NDArray[np.float64]:
    """The mean decrease in squared error of each feature.

    Each tree's decrease at its splits is measured on that tree's own
    bootstrap sample, drawn again exactly as the fit drew it from ``seed``
    and the tree's index; each tree with a split contributes its decreases
    scaled to sum to 1, and their mean is scaled to sum to 1 (the impurity
    importance scikit-learn documents for its forests).

    Parameters
    ----------
    forest : vesko.Forest
        A forest fitted on ``x`` and ``y`` with ``seed``.
    x : array-like of shape (n_rows, n_features)
        The rows of the fit.
    y : array-like of shape (n_rows,)
        The targets of the fit.
    seed : int
        The seed of the fit (a forest does not keep it).

    Returns
    -------
    ndarray of shape (n_features,), float64
        Non-negative up to rounding, summing to 1 (all zeros when no tree
        has a split).

    Raises
    ------
    ValueError
        If the bootstrap samples drawn again do not give back every leaf
        value of every tree bit for bit (the forest was fitted on other data
        or with another seed), if ``x``'s width is not the forest's, or if
        ``x`` and ``y`` differ in length.
    """
    import numpy as np

    rows, targets = _fit_data(x, y)
    data = _native.forest_impurity_importances(forest, rows, rows.shape[0], rows.shape[1], targets, _seed(seed))
    return np.frombuffer(data, dtype=np.float64)


def oob_predictions(forest: vesko.Forest, x: ArrayLike, y: ArrayLike, seed: int) -> NDArray[np.float64]:
    """Each training row's out-of-bag prediction.

    Parameters are those of :func:`impurity_importances`, with its checks.

    Returns
    -------
    ndarray of shape (n_rows,), float64
        For each row, the mean of the values of the trees whose bootstrap
        sample left the row out (summed in tree order from ``-0.0``); NaN
        where every tree drew the row.
    """
    import numpy as np

    rows, targets = _fit_data(x, y)
    data = _native.forest_oob_predictions(forest, rows, rows.shape[0], rows.shape[1], targets, _seed(seed))
    return np.frombuffer(data, dtype=np.float64)


def bootstrap_sample(n_rows: int, tree: int, seed: int) -> NDArray[np.uint64]:
    """The rows that tree ``tree`` of a fit on ``n_rows`` rows with ``seed``
    drew for its bootstrap sample, in draw order (duplicates kept).

    These are the samples :func:`impurity_importances` and
    :func:`oob_predictions` draw again.

    Raises
    ------
    MemoryError
        If the sample would exceed ``VESKO_MAX_BYTES``.
    """
    import numpy as np

    data = _native.forest_bootstrap_sample(n_rows, tree, _seed(seed))
    return np.frombuffer(data, dtype=np.uint64)
