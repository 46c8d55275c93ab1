"""Argument binding and conversion: every refusal with its exact type and text."""

import collections.abc
import math

import pytest

import vesko

NAN = float("nan")


class Real:
    def __float__(self):
        return 2.5


class Index:
    def __index__(self):
        return 3


class BadFloat:
    def __float__(self):
        raise ValueError("no float here")


class Squares:
    """A sequence by the old protocol: __len__ and __getitem__ only."""

    def __len__(self):
        return 3

    def __getitem__(self, i):
        if i >= 3:
            raise IndexError(i)
        return float(i * i)


class BrokenIteration(collections.abc.Sequence):
    def __len__(self):
        raise RuntimeError("no length")

    def __getitem__(self, i):
        if i == 2:
            raise KeyError("boom")
        return 1.0


REFUSALS = [
    # binding
    (
        lambda: vesko.cubic_lattice(1.0, 2, 3),
        TypeError,
        "cubic_lattice() takes 2 positional arguments but 3 were given",
    ),
    (
        lambda: vesko.binding_free_energy(1, 2, 3, 4, 5, 6),
        TypeError,
        "binding_free_energy() takes from 2 to 5 positional arguments but 6 were given",
    ),
    (lambda: vesko.r2_score([1.0]), TypeError, "r2_score() missing 1 required positional argument: 'y_pred'"),
    (
        lambda: vesko.cubic_lattice(),
        TypeError,
        "cubic_lattice() missing 2 required positional arguments: 'box_l' and 'n'",
    ),
    (
        lambda: vesko.free_diffusion_deff(seed=1),
        TypeError,
        "free_diffusion_deff() missing 4 required positional arguments: 'd0', 'dt', 'steps', and 'replicas'",
    ),
    (
        lambda: vesko.free_diffusion_deff(1.0, replicas=2),
        TypeError,
        "free_diffusion_deff() missing 2 required positional arguments: 'dt' and 'steps'",
    ),
    (
        lambda: vesko.volume_fraction(10, 1.0, 10.0, box_l=5.0),
        TypeError,
        "volume_fraction() got multiple values for argument 'box_l'",
    ),
    (
        lambda: vesko.volume_fraction(10, 1.0, 10.0, L=5.0),
        TypeError,
        "volume_fraction() got an unexpected keyword argument 'L'",
    ),
    (lambda: vesko.cubic_lattice("x"), TypeError, "cubic_lattice() missing 1 required positional argument: 'n'"),
    (lambda: vesko.Forest.fit(), TypeError, "Forest.fit() missing 2 required positional arguments: 'x' and 'y'"),
    (
        lambda: vesko.Forest.fit([[1.0]], [1.0], 1, 1, 1, 1, 1, 1),
        TypeError,
        "Forest.fit() takes from 2 to 7 positional arguments but 8 were given",
    ),
    (
        lambda: vesko.crowded_diffusion_deff_gpu(1.0, 0.01),
        TypeError,
        "crowded_diffusion_deff_gpu() missing 6 required positional arguments: "
        "'steps', 'replicas', 'box_l', 'crowders', 'sigma', and 'eps'",
    ),
    (
        lambda: vesko.cubic_lattice(1.0, n=2, box_l=1.0),
        TypeError,
        "cubic_lattice() got multiple values for argument 'box_l'",
    ),
    # sequences
    (lambda: vesko.r2_score("abc", [1.0]), TypeError, "argument 'y_true': Can't extract `str` to `Vec`"),
    (lambda: vesko.r2_score(5, [1.0]), TypeError, "argument 'y_true': 'int' object is not an instance of 'Sequence'"),
    (lambda: vesko.r2_score(None, [1.0]), TypeError, "argument 'y_true': 'None' is not an instance of 'Sequence'"),
    (
        lambda: vesko.r2_score([1.0], (x for x in [1.0])),
        TypeError,
        "argument 'y_pred': 'generator' object is not an instance of 'Sequence'",
    ),
    (
        lambda: vesko.r2_score({1.0}, [1.0]),
        TypeError,
        "argument 'y_true': 'set' object is not an instance of 'Sequence'",
    ),
    (
        lambda: vesko.r2_score({1.0: 2.0}, [1.0]),
        TypeError,
        "argument 'y_true': 'dict' object is not an instance of 'Sequence'",
    ),
    (lambda: vesko.r2_score([1.0, "a"], [1.0]), TypeError, "argument 'y_true': must be real number, not str"),
    (lambda: vesko.r2_score([1.0, None], [1.0]), TypeError, "argument 'y_true': must be real number, not NoneType"),
    (lambda: vesko.r2_score(BrokenIteration(), [1.0]), KeyError, "'boom'"),
    (lambda: vesko.r2_score([BadFloat()], [1.0]), ValueError, "no float here"),
    # triples
    (
        lambda: vesko.crowded_diffusion_deff(1.0, 0.01, 10, 2, 10.0, [[0.0, 0.0, 0.0]], 1.0, 1.0),
        TypeError,
        "argument 'crowders': 'list' object is not an instance of 'tuple'",
    ),
    (
        lambda: vesko.crowded_diffusion_deff(1.0, 0.01, 10, 2, 10.0, [None], 1.0, 1.0),
        TypeError,
        "argument 'crowders': 'None' is not an instance of 'tuple'",
    ),
    (
        lambda: vesko.crowded_diffusion_deff(1.0, 0.01, 10, 2, 10.0, [(0.0, 0.0)], 1.0, 1.0),
        ValueError,
        "expected tuple of length 3, but got tuple of length 2",
    ),
    (
        lambda: vesko.crowded_diffusion_deff(1.0, 0.01, 10, 2, 10.0, [(0.0, 0.0, "z")], 1.0, 1.0),
        TypeError,
        "argument 'crowders': must be real number, not str",
    ),
    (
        lambda: vesko.crowded_diffusion_deff(1.0, 0.01, 10, 2, 10.0, "abc", 1.0, 1.0),
        TypeError,
        "argument 'crowders': Can't extract `str` to `Vec`",
    ),
    # rows
    (lambda: vesko.Forest.fit(["ab"], [1.0]), TypeError, "argument 'x': Can't extract `str` to `Vec`"),
    (
        lambda: vesko.Forest.fit([1.0], [1.0]),
        TypeError,
        "argument 'x': 'float' object is not an instance of 'Sequence'",
    ),
    # reals and unsigned
    (lambda: vesko.volume_fraction(1, "a", 1.0), TypeError, "argument 'sigma': must be real number, not str"),
    (lambda: vesko.volume_fraction(1, 1.0, 2**2000), OverflowError, "int too large to convert to float"),
    (
        lambda: vesko.free_diffusion_deff(1.0, 0.01, 10, 4, seed=-1),
        OverflowError,
        "can't convert negative int to unsigned",
    ),
    (lambda: vesko.free_diffusion_deff(1.0, 0.01, 10, 4, seed=2**64), OverflowError, "int too big to convert"),
    (lambda: vesko.cubic_lattice(1.0, -1), OverflowError, "can't convert negative int to unsigned"),
    (
        lambda: vesko.free_diffusion_deff(1.0, 0.01, 10, 4, seed=1.0),
        TypeError,
        "argument 'seed': 'float' object cannot be interpreted as an integer",
    ),
    (
        lambda: vesko.cubic_lattice(1.0, "2"),
        TypeError,
        "argument 'n': 'str' object cannot be interpreted as an integer",
    ),
    (
        lambda: vesko.free_diffusion_deff("x", 0.01, 10, 4, seed="y"),
        TypeError,
        "argument 'd0': must be real number, not str",
    ),
    # text
    (
        lambda: vesko.crowded_diffusion_deff_gpu(1.0, 0.01, 10, 2, 10.0, [], 1.0, 1.0, precision=32),
        TypeError,
        "argument 'precision': 'int' object is not an instance of 'str'",
    ),
    (
        lambda: vesko.crowded_diffusion_deff_gpu(1.0, 0.01, 10, 2, 10.0, [], 1.0, 1.0, precision=None),
        TypeError,
        "argument 'precision': 'None' is not an instance of 'str'",
    ),
    (
        lambda: vesko.crowded_diffusion_deff_gpu(1.0, 0.01, 10, 2, 10.0, [], 1.0, 1.0, precision="\ud800"),
        UnicodeEncodeError,
        None,
    ),
]


@pytest.mark.parametrize("call, exc_type, message", REFUSALS)
def test_refusals(call, exc_type, message):
    with pytest.raises(BaseException) as info:
        call()
    assert type(info.value) is exc_type
    if message is not None:
        assert str(info.value) == message
    # the module keeps working after every refusal
    assert vesko.volume_fraction(1, 1.0, 1.0) == 0.5235987755982988


def test_rewrapped_type_error_keeps_cause():
    class Caused:
        def __float__(self):
            try:
                raise KeyError("inner")
            except KeyError as inner:
                raise TypeError("outer") from inner

    with pytest.raises(TypeError) as info:
        vesko.volume_fraction(1, Caused(), 1.0)
    assert str(info.value) == "argument 'sigma': outer"
    assert type(info.value.__cause__) is KeyError


def test_subclass_of_type_error_is_not_reworded():
    class Special(TypeError):
        pass

    class Raises:
        def __float__(self):
            raise Special("special")

    with pytest.raises(Special) as info:
        vesko.volume_fraction(1, Raises(), 1.0)
    assert str(info.value) == "special"


@pytest.mark.parametrize(
    "y_true",
    [(1.0, 2.0, 3.0), [1, 2, 3], bytes([1, 2, 3]), range(1, 4), Squares(), [Real(), 2.0, 3.0], [True, 2, 3.0]],
)
def test_accepted_float_sequences(y_true):
    # every form converts to its own values, in order
    assert vesko.r2_score(y_true, list(map(float, y_true))) == 1.0


def test_accepted_scalars():
    assert vesko.cubic_lattice(1, True) == [(0.5, 0.5, 0.5)]
    assert vesko.cubic_lattice(Real(), Index()) == vesko.cubic_lattice(2.5, 3)
    assert vesko.volume_fraction(n_crowders=10, sigma=1.0, box_l=10.0) == vesko.volume_fraction(10, 1.0, 10.0)
    assert vesko.volume_fraction(1, -1.0, 1.0) == -0.5235987755982988  # a genuine -1.0 is a value
    assert math.isinf(vesko.volume_fraction(1, 1.0, 0.0))


def test_first_bad_parameter_wins():
    with pytest.raises(TypeError) as info:
        vesko.free_diffusion_deff(None, 0.01, 10, 4, seed=1.5)
    assert str(info.value) == "argument 'd0': must be real number, not NoneType"


def test_crowders_accept_tuple_subclasses_and_empty():
    Point = collections.namedtuple("Point", "x y z")
    message = (
        "this vesko wheel was built without GPU support (the `gpu` feature); "
        "use crowded_diffusion_deff for the CPU path"
    )
    for crowders in ([], [Point(1.0, 2.0, 3.0)], ((1, 2, 3),)):
        with pytest.raises(RuntimeError) as info:
            vesko.crowded_diffusion_deff_gpu(1.0, 0.01, 10, 2, 10.0, crowders, 1.0, 1.0)
        assert str(info.value) == message
