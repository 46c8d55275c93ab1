"""One property over the whole binding layer: whatever a caller passes to any
function or method, the call returns or raises one of the refusals the module
defines (or the very exception an argument's own method raised), and the
module keeps working afterwards with the same bits."""

import inspect
import math
import struct

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import vesko


class Raised(Exception):
    """Raised by the hostile arguments' own methods; each instance is recorded."""


RAISED = []


def raise_own():
    error = Raised(len(RAISED))
    RAISED.append(error)
    raise error


class FloatRaises:
    def __float__(self):
        raise_own()


class FloatLies:
    def __float__(self):
        return "not a float"


class IndexRaises:
    def __index__(self):
        raise_own()


class IndexLies:
    def __index__(self):
        return 1.5


class IndexHuge:
    def __index__(self):
        return 2**80


class HostileSequence:
    """A sequence whose __len__ or __iter__ raises or lies."""

    def __init__(self, items, length="true", iteration="true"):
        self.items, self.length, self.iteration = list(items), length, iteration

    def __getitem__(self, i):
        return self.items[i]

    def __len__(self):
        if self.length == "raises":
            raise_own()
        return {"true": len(self.items), "zero": 0, "huge": 10**6, "too_big": 2**62}[self.length]

    def __iter__(self):
        if self.iteration == "raises":
            raise_own()
        yield from self.items
        if self.iteration == "raises_late":
            raise_own()

    def __repr__(self):
        return f"HostileSequence({self.items!r}, {self.length!r}, {self.iteration!r})"


class GetItemOnly:
    """Iterated through __getitem__ until IndexError, as the host does."""

    def __init__(self, items):
        self.items = list(items)

    def __getitem__(self, i):
        return self.items[i]

    def __len__(self):
        return len(self.items)


WRONG = st.sampled_from([None, "3", b"", 1j, object(), {}, set(), (x for x in ()), [1.0], (1.0, 2.0, 3.0)])

reals = st.one_of(
    st.floats(allow_nan=True, allow_infinity=True),
    st.floats(-10.0, 10.0),
    st.integers(-(2**1100), 2**1100),
    st.booleans(),
    st.floats(allow_nan=True).map(np.float64),
    st.floats(-10.0, 10.0, width=32).map(np.float32),
    st.integers(-(2**63), 2**63 - 1).map(np.int64),
    st.floats(-10.0, 10.0).map(np.array),
    st.builds(FloatRaises),
    st.builds(FloatLies),
    st.builds(IndexRaises),
    st.builds(IndexHuge),
    WRONG,
)


def counts(largest):
    """Unsigned arguments: valid values up to `largest` (so that every call
    stays short), and every kind of refusal."""
    return st.one_of(
        st.integers(0, largest),
        st.integers(max_value=-1),
        st.integers(min_value=2**64, max_value=2**200),
        st.booleans(),
        st.integers(0, min(largest, 2**63 - 1)).map(np.int64),
        st.integers(0, largest).map(np.uint64),
        st.floats(0.0, 5.0),
        st.builds(IndexRaises),
        st.builds(IndexLies),
        st.builds(IndexHuge),
        WRONG,
    )


def sequences_of(items, max_size=6):
    listed = st.lists(items, max_size=max_size)
    return st.one_of(
        listed,
        listed.map(tuple),
        listed.map(GetItemOnly),
        st.builds(
            HostileSequence,
            listed,
            st.sampled_from(["true", "raises", "zero", "huge", "too_big"]),
            st.sampled_from(["true", "raises", "raises_late"]),
        ),
    )


float_sequences = st.one_of(
    sequences_of(reals),
    st.lists(st.floats(), max_size=6).map(lambda v: np.array(v, dtype=np.float64)),
    st.binary(max_size=6),
    st.text(max_size=3),
    WRONG,
)
row_sequences = st.one_of(
    sequences_of(float_sequences),
    st.integers(0, 5)
    .flatmap(lambda n: st.lists(st.lists(st.floats(-10, 10), min_size=n, max_size=n), max_size=6))
    .map(np.array),
    st.text(max_size=2),
    WRONG,
)
triples = st.one_of(
    st.tuples(reals, reals, reals),
    st.tuples(st.floats(-20, 20), st.floats(-20, 20), st.floats(-20, 20)),
    st.lists(reals, max_size=4).map(tuple),
    st.lists(st.floats(), min_size=3, max_size=3),
    WRONG,
)
triple_sequences = st.one_of(sequences_of(triples, max_size=4), WRONG)
texts = st.one_of(st.text(max_size=4), st.just("\ud800"), st.sampled_from(["f32", "f64"]), WRONG)

# Cost-driving counts stay small; the others take any 64-bit value.
ANY_COUNT = counts(2**64 - 1)
PARAMETER_KINDS = {
    **{
        name: reals
        for name in (
            "barrier",
            "r_b",
            "d0",
            "dt",
            "accel",
            "well_depth",
            "kt",
            "v0",
            "box_l",
            "sigma",
            "eps",
            "vram_fraction",
        )
    },
    "steps": counts(20),
    "replicas": counts(8),
    "max_steps": counts(50),
    "n_trees": counts(4),
    **{
        name: ANY_COUNT for name in ("reorient_steps", "stride", "seed", "max_depth", "min_split", "mtry", "n_crowders")
    },
    "y_true": float_sequences,
    "y_pred": float_sequences,
    "y": float_sequences,
    "crowders": triple_sequences,
    "precision": texts,
}
# `n` is the lattice's points per axis, or the quadrature's resolution.
N_LIMIT = {"cubic_lattice": 12, "binding_free_energy": 5000}


def panic_type_of_module():
    try:
        vesko.free_diffusion_deff(float("nan"), 0.01, 10, 2)
    except BaseException as error:  # noqa: BLE001 - the type is what we are after
        return type(error)
    raise AssertionError("expected a fatal error")


PANIC = panic_type_of_module()
REFUSALS = (TypeError, ValueError, OverflowError, MemoryError, PANIC)

FOREST = vesko.Forest.fit([[0.0, 1.0], [1.0, 0.0], [2.0, 2.0], [3.0, 1.0]], [0.0, 1.0, 2.0, 3.0], n_trees=5, seed=1)


def forest_predict(*args, **kwargs):
    return FOREST.predict(*args, **kwargs)


def forest_predict_many(*args, **kwargs):
    return FOREST.predict_many(*args, **kwargs)


CALLABLES = {
    name: getattr(vesko, name) for name in vesko.__all__ if callable(getattr(vesko, name)) and name != "Forest"
}
CALLABLES.update(
    {"Forest.fit": vesko.Forest.fit, "Forest.predict": forest_predict, "Forest.predict_many": forest_predict_many}
)
SIGNATURES = {
    name: inspect.signature(getattr(vesko.Forest, name.split(".")[1]) if name.startswith("Forest.") else fn)
    for name, fn in CALLABLES.items()
}


def parameters(name):
    params = [p for p in SIGNATURES[name].parameters.values() if p.name != "self"]
    return [(p.name, p.default is inspect.Parameter.empty) for p in params]


def strategy_for(name, parameter):
    if parameter == "n":
        return counts(N_LIMIT[name])
    if parameter == "x":
        return row_sequences if name in ("Forest.fit", "Forest.predict_many") else float_sequences
    return PARAMETER_KINDS[parameter]


@st.composite
def calls(draw):
    name = draw(st.sampled_from(sorted(CALLABLES)))
    args, kwargs = [], {}
    by_keyword = False
    for parameter, required in parameters(name):
        if not required and draw(st.integers(0, 3)) == 0:
            by_keyword = True  # left to its default: what follows goes by keyword
            continue
        if required and draw(st.integers(0, 30)) == 0:
            by_keyword = True  # missing
            continue
        value = draw(strategy_for(name, parameter))
        if by_keyword or draw(st.integers(0, 4)) == 0:
            by_keyword = True
            kwargs[parameter] = value
        else:
            args.append(value)
    mishap = draw(st.integers(0, 40))
    if mishap == 0:
        args.append(1.0)  # one positional too many (or a duplicate of a keyword)
    elif mishap == 1:
        kwargs["not_a_parameter"] = 1.0
    return name, args, kwargs


def bits(x):
    return struct.pack("<d", x)


PROBE = (1.0, 1.0, 1.0, 1e-3, 1000, 8, 3)
PROBE_VALUE = bits(vesko.mean_residence_time(*PROBE))
FOREST_VALUE = bits(FOREST.predict([1.5, 0.5]))


@settings(
    max_examples=1500,
    deadline=None,
    database=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large],
)
@given(calls())
def test_any_arguments_give_a_result_or_a_defined_refusal(call):
    name, args, kwargs = call
    RAISED.clear()
    try:
        CALLABLES[name](*args, **kwargs)
    except REFUSALS:
        pass
    except RuntimeError as error:
        assert name == "crowded_diffusion_deff_gpu", error
    except Raised as error:
        assert any(error is raised for raised in RAISED), error
    # The module keeps working, with the same bits.
    assert bits(vesko.mean_residence_time(*PROBE)) == PROBE_VALUE
    assert bits(FOREST.predict([1.5, 0.5])) == FOREST_VALUE


def test_the_property_covers_every_function_and_method():
    assert set(CALLABLES) == set(vesko.__all__) - {"__version__", "Forest"} | {
        "Forest.fit",
        "Forest.predict",
        "Forest.predict_many",
    }
    for name in CALLABLES:
        for parameter, _ in parameters(name):
            assert strategy_for(name, parameter) is not None


@pytest.mark.parametrize("receiver", [None, 1.0, "forest", vesko])
def test_methods_refuse_a_receiver_that_is_not_a_forest(receiver):
    for method in (vesko.Forest.predict, vesko.Forest.predict_many):
        with pytest.raises(TypeError):
            method(receiver, [1.0])
    assert math.isfinite(FOREST.predict([1.5, 0.5]))
