"""The Parquet file of a resumable sweep: its rows with a checksum each,
written whole (to a temporary file renamed over it), read back on resume."""

from __future__ import annotations

import contextlib
import hashlib
import json
import os
from collections.abc import Mapping, Sequence
from typing import Any

from ._sweep_rows import Results, canonical, sweep_table

METADATA_KEY = b"vesko_tools.run_grid"


class Store:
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
        self.results = Results(keys)  # fixed by the file, or by the first result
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
        raw = (table.schema.metadata or {}).get(METADATA_KEY)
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
            self.results = Results(self.keys, fields, known=True)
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
        table = pa.Table.from_pandas(sweep_table(self.keys, everything, self.results.fields), preserve_index=False)
        checksums = self._checksums(table)
        table = table.replace_schema_metadata(
            {
                **(table.schema.metadata or {}),
                METADATA_KEY: self._metadata_with_results().encode(),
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
    text = json.dumps([[column, canonical(row[column])] for column in columns], separators=(",", ":"))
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
