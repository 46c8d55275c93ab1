"""Integer arguments, taken as the compiled module takes them."""

from __future__ import annotations

import operator
from typing import Any


def integer(value: Any, refusal: str) -> int:
    """``value`` as an int through ``__index__`` (Python and numpy integers);
    anything else raises TypeError with ``refusal``, its ``{type}`` replaced by
    the name of the value's type."""
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(refusal.format(type=type(value).__name__)) from None
