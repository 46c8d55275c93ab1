"""The Forest class from Python: surface, messages, exactness."""

import math
import random

import pytest

import vesko

X4 = [[1.0], [2.0], [3.0], [4.0]]
Y4 = [1.0, 2.0, 3.0, 4.0]


def descriptor_table(rows, features, seed):
    rng = random.Random(seed)
    x = [[rng.uniform(-1.0, 1.0) for _ in range(features)] for _ in range(rows)]
    y = [2.0 * r[0] - r[1] * r[1] + 0.1 * rng.gauss(0.0, 1.0) for r in x]
    return x, y


@pytest.fixture(scope="module")
def fitted():
    x, y = descriptor_table(60, 4, seed=3)
    return vesko.Forest.fit(x, y, n_trees=25, max_depth=5, min_split=2, seed=11), x, y


def test_fit_returns_a_forest_and_predicts():
    forest = vesko.Forest.fit(X4, Y4)
    assert type(forest) is vesko.Forest
    assert type(forest).__module__ == "builtins"
    assert type(forest).__name__ == "Forest"
    assert isinstance(forest.predict([2.5]), float)
    assert forest.predict_many([]) == []
    assert forest.predict_many([[2.5], [4.0]]) == [forest.predict([2.5]), forest.predict([4.0])]
    assert not hasattr(forest, "__dict__")


def test_fit_on_an_instance_makes_an_independent_forest(fitted):
    forest, x, y = fitted
    before = forest.predict_many(x)
    other = forest.fit(X4, Y4, n_trees=3)
    assert other is not forest
    assert forest.predict_many(x) == before
    assert other.predict_many([[1.0], [4.0]]) == vesko.Forest.fit(X4, Y4, n_trees=3).predict_many([[1.0], [4.0]])


def test_same_arguments_give_the_same_forest_bit_for_bit(fitted):
    forest, x, y = fitted
    again = vesko.Forest.fit(x, y, n_trees=25, max_depth=5, min_split=2, seed=11)
    probe, _ = descriptor_table(200, 4, seed=99)
    a = forest.predict_many(probe)
    b = again.predict_many(probe)
    assert [v.hex() for v in a] == [v.hex() for v in b]
    other_seed = vesko.Forest.fit(x, y, n_trees=25, max_depth=5, min_split=2, seed=12)
    assert other_seed.predict_many(probe) != a


def test_degenerate_forests():
    no_trees = vesko.Forest.fit(X4, Y4, n_trees=0)
    assert no_trees.predict([1.0]) == 0.0
    assert no_trees.predict([]) == 0.0
    assert no_trees.predict([float("nan")]) == 0.0
    empty = vesko.Forest.fit([], [])
    assert math.isnan(empty.predict([1.0]))
    assert math.isnan(empty.predict([]))
    leaf_only = vesko.Forest.fit(X4, Y4, max_depth=0, n_trees=3)
    assert isinstance(leaf_only.predict([]), float)


def test_mtry_at_or_above_the_width_changes_nothing():
    x, y = descriptor_table(50, 3, seed=8)
    probe, _ = descriptor_table(20, 3, seed=9)
    results = [vesko.Forest.fit(x, y, n_trees=8, mtry=m, seed=1).predict_many(probe) for m in (0, 3, 7)]
    assert results[0] == results[1] == results[2]


def test_length_mismatch_is_refused():
    for x, y, rows, targets in ((X4, Y4[:3], 4, 3), (X4[:2], Y4, 2, 4), ([], [1.0], 0, 1)):
        with pytest.raises(ValueError) as info:
            vesko.Forest.fit(x, y)
        assert str(info.value) == f"x and y must have the same length, got {rows} rows and {targets} targets"


def test_conversion_refusals_of_the_methods():
    forest = vesko.Forest.fit(X4, Y4, n_trees=2)
    cases = [
        (lambda: forest.predict(2.5), TypeError, "argument 'x': 'float' object is not an instance of 'Sequence'"),
        (lambda: forest.predict("ab"), TypeError, "argument 'x': Can't extract `str` to `Vec`"),
        (
            lambda: forest.predict_many([1.0]),
            TypeError,
            "argument 'x': 'float' object is not an instance of 'Sequence'",
        ),
        (lambda: forest.predict_many(["ab"]), TypeError, "argument 'x': Can't extract `str` to `Vec`"),
        (lambda: forest.predict(), TypeError, "Forest.predict() missing 1 required positional argument: 'x'"),
        (
            lambda: forest.predict_many([[1.0]], 2),
            TypeError,
            "Forest.predict_many() takes 1 positional arguments but 2 were given",
        ),
        (lambda: forest.predict(y=[1.0]), TypeError, "Forest.predict() got an unexpected keyword argument 'y'"),
        (lambda: vesko.Forest.fit(X4, Y4, n_trees=-1), OverflowError, "can't convert negative int to unsigned"),
        (lambda: vesko.Forest.fit(X4, "abcd"), TypeError, "argument 'y': Can't extract `str` to `Vec`"),
        (
            lambda: vesko.Forest.fit(X4, Y4, seed=0.5),
            TypeError,
            "argument 'seed': 'float' object cannot be interpreted as an integer",
        ),
    ]
    for call, exc_type, message in cases:
        with pytest.raises(exc_type) as info:
            call()
        assert type(info.value) is exc_type
        assert str(info.value) == message
    assert forest.predict([2.0]) == forest.predict([2.0])  # still usable


def test_receiver_is_checked():
    with pytest.raises(TypeError):
        vesko.Forest.predict(5, [1.0])
    with pytest.raises(TypeError):
        vesko.Forest.predict_many(None, [[1.0]])


def test_fatal_errors_of_training_and_prediction(panic_type):
    with pytest.raises(panic_type) as info:
        vesko.Forest.fit([], [], min_split=0, max_depth=1)
    assert str(info.value) == "index out of bounds: the len is 0 but the index is 0"
    with pytest.raises(panic_type) as info:
        vesko.Forest.fit([[1.0], [float("nan")], [2.0], [3.0]], [1.0, 2.0, 3.0, 4.0], n_trees=5, min_split=2)
    assert str(info.value) == "called `Option::unwrap()` on a `None` value"
    forest = vesko.Forest.fit(X4, Y4, n_trees=3, min_split=2)
    with pytest.raises(panic_type) as info:
        forest.predict([])
    assert str(info.value) == "index out of bounds: the len is 0 but the index is 0"
    with pytest.raises(panic_type):
        forest.predict_many([[1.0], []])
    # the borrow of a failed call was released: the forest still predicts
    assert forest.predict_many([[1.0], [4.0]]) == [forest.predict([1.0]), forest.predict([4.0])]


def test_threshold_and_nan_routing():
    forest = vesko.Forest.fit(X4, [1.0, 1.0, 5.0, 7.0], n_trees=1, min_split=2)
    assert forest.predict([float("nan")]) == forest.predict([1e300])
    assert forest.predict([1.0, 123.0]) == forest.predict([1.0])  # extra entries are never read


def test_unstorable_number_of_trees_is_a_memory_error():
    for n_trees in (2**62, 2**64 - 1):
        with pytest.raises(MemoryError):
            vesko.Forest.fit(X4, Y4, n_trees=n_trees)
    assert vesko.Forest.fit(X4, Y4, n_trees=1).predict([1.0]) == vesko.Forest.fit(X4, Y4, n_trees=1).predict([1.0])
