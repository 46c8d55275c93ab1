"""The progress bars of the package: the ``progress=`` keyword as every
function takes it (``True``, or a dict of tqdm options), with tqdm imported
only when a bar is asked for."""

from __future__ import annotations

import math
from collections.abc import Iterator, Mapping
from typing import Any

# Pieces a long computation is cut into when a bar shows: enough for the bar
# to move, few enough to keep every worker busy.
PIECES = 100


def progress_bar(
    total: int, progress: bool | Mapping[str, Any], *, unit: str, desc: str, unit_scale: bool = False
) -> Any:
    """A tqdm bar over ``total`` units when ``progress`` asks for one (its
    options, if a mapping, override these), else ``None``."""
    if not progress:
        return None
    from tqdm.auto import tqdm  # type: ignore[import-untyped, unused-ignore]

    options: dict[str, Any] = {"total": total, "unit": unit, "unit_scale": unit_scale, "desc": desc}
    if isinstance(progress, Mapping):
        options.update(progress)
    return tqdm(**options)


def pieces(
    total: int, progress: bool | Mapping[str, Any], unit: str, desc: str, largest: int
) -> Iterator[tuple[int, int]]:
    """(begin, end) pieces of ``range(total)``, each at most ``largest`` long,
    advancing a bar over ``total`` when ``progress`` asks for one."""
    step = max(1, min(largest, math.ceil(total / PIECES) if progress else largest))
    bar = progress_bar(total, progress, unit=unit, desc=desc, unit_scale=True)
    try:
        for begin in range(0, total, step):
            end = min(total, begin + step)
            yield begin, end
            if bar is not None:
                bar.update(end - begin)
    finally:
        if bar is not None:
            bar.close()
