"""The means of the catalogue as calls: which observable a mean computes, and
its arguments by name. Shared by the sums of :mod:`vesko_tools.replicas` and
the distributed sums of :mod:`vesko_tools.cluster`."""

from __future__ import annotations

import inspect
from collections.abc import Callable, Sequence
from typing import Any

from . import _generated_observables as _catalogue
from ._sampling import Observable

_OBSERVABLES = {o.mean: o for o in _catalogue.OBSERVABLES}


def observable_of(function: Callable[..., float]) -> Observable:
    """The observable whose mean ``function`` is, or TypeError naming the
    means there are."""
    try:
        return _OBSERVABLES[function]
    except (KeyError, TypeError):
        names = ", ".join(f"{o.mean.__module__}.{o.mean.__name__}" for o in _OBSERVABLES.values())
        raise TypeError(f"function must be one of {names}, not {function!r}") from None


def bind_arguments(observable: Observable, args: Sequence[Any], kwargs: dict[str, Any]) -> dict[str, Any]:
    """The arguments of a call of ``observable``'s mean by name (``seed``
    defaulting to 0), or TypeError as the call itself refuses them."""
    names = list(inspect.signature(observable.mean).parameters)
    signature = inspect.Signature(
        [
            inspect.Parameter(
                n, inspect.Parameter.POSITIONAL_OR_KEYWORD, default=0 if n == "seed" else inspect.Parameter.empty
            )
            for n in names
        ]
    )
    bound = signature.bind(*args, **kwargs)
    bound.apply_defaults()
    return dict(bound.arguments)
