"""Seeded generators for numpy and for scipy's resampling routines."""

from __future__ import annotations

import inspect
import operator
from collections.abc import Callable
from typing import Any

import numpy as np


def check_seed(seed: int) -> int:
    try:
        value = operator.index(seed)
    except TypeError:
        raise TypeError(f"seed must be an integer, not {type(seed).__name__}") from None
    if value < 0:
        raise ValueError("seed must be non-negative")
    return value


def generator(seed: int) -> np.random.Generator:
    return np.random.default_rng(check_seed(seed))


def rng_keyword(function: Callable[..., Any], seed: int) -> dict[str, Any]:
    """The generator argument of a scipy routine: ``rng`` in current releases,
    ``random_state`` in older ones."""
    name = "rng" if "rng" in inspect.signature(function).parameters else "random_state"
    return {name: generator(seed)}
