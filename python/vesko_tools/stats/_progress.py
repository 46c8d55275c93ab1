"""Progress bars of the statistics: the ``progress=`` keyword as the samplers
take it (``True``, or a dict of tqdm options)."""

from __future__ import annotations

import math
from collections.abc import Iterator
from typing import Any

# Pieces a long computation is cut into when a bar shows: enough for the bar
# to move, few enough to keep every worker busy.
_PIECES = 100


def pieces(
    total: int, progress: bool | dict[str, Any], unit: str, desc: str, largest: int
) -> Iterator[tuple[int, int]]:
    """(begin, end) pieces of ``range(total)``, each at most ``largest`` long,
    advancing a tqdm bar over ``total`` when ``progress`` asks for one."""
    step = max(1, min(largest, math.ceil(total / _PIECES) if progress else largest))
    bar = None
    if progress:
        from tqdm.auto import tqdm  # type: ignore[import-untyped,unused-ignore]

        options: dict[str, Any] = {"total": total, "unit": unit, "unit_scale": True, "desc": desc}
        if isinstance(progress, dict):
            options.update(progress)
        bar = tqdm(**options)
    try:
        for begin in range(0, total, step):
            end = min(total, begin + step)
            yield begin, end
            if bar is not None:
                bar.update(end - begin)
    finally:
        if bar is not None:
            bar.close()
