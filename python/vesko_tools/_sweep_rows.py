"""How a sweep's points and results become rows: the stable encoding of
argument values (for seeds and checksums), the layout of structured results
(one column per field) and the table of a sweep."""

from __future__ import annotations

import dataclasses
from collections.abc import Callable, Iterable, Mapping, Sequence
from typing import Any

import numpy as np


def canonical(value: Any) -> Any:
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
        return ["l", [canonical(v) for v in value.tolist()]]
    if isinstance(value, (list, tuple)):
        return ["l", [canonical(v) for v in value]]
    if isinstance(value, Mapping):
        return ["d", [[str(k), canonical(value[k])] for k in sorted(value, key=str)]]
    raise TypeError(f"run_grid cannot encode an argument of type {type(value).__name__} stably")


def function_name(function: Callable[..., Any]) -> str:
    name = getattr(function, "__qualname__", None) or getattr(function, "__name__", None)
    if not isinstance(name, str):
        raise TypeError(f"run_grid needs a named function, not {function!r}")
    return f"{getattr(function, '__module__', None) or ''}.{name}"


def encode_items(items: Iterable[tuple[str, Any]]) -> list[Any]:
    return [[key, canonical(value)] for key, value in sorted(items)]


def sweep_table(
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


class Results:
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
