"""Seeded generators for numpy and for scipy's resampling routines."""

from __future__ import annotations

import inspect
from collections.abc import Callable
from typing import Any

import numpy as np

from .._integers import integer


def check_seed(seed: int) -> int:
    value = integer(seed, "seed must be an integer, not {type}")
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
