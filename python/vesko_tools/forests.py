"""Saving fitted forests: :func:`to_bytes` and :func:`from_bytes`.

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
    from typing_extensions import Buffer

__all__ = ["to_bytes", "from_bytes"]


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
        memoryview or any other object with the buffer protocol).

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
    """
    return _native.forest_from_bytes(data)
