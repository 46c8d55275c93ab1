"""The forest on the worker pool: the same bits on every pool size, failures in
sequential order, Ctrl-C; and numpy arrays in through the buffer protocol."""

import json
import os
import subprocess
import sys
import textwrap

import pytest
from _childproc import interrupted_call

import vesko

np = pytest.importorskip("numpy")

# Fits and predicts from lists and from arrays in several layouts, and
# provokes the fatal errors of both; prints what must not depend on the pool.
POOL_SCRIPT = textwrap.dedent(
    """
    import json
    import numpy as np
    import vesko

    MIX = 0x9E3779B97F4A7C15

    def digest(values):
        return [v.hex() for v in values]

    def message(call):
        try:
            call()
        except BaseException as error:
            return type(error).__name__ + ": " + str(error)
        return None

    rng = np.random.default_rng(5)
    x = rng.normal(size=(400, 6))
    y = x[:, 0] - 0.5 * x[:, 1] * x[:, 2] + 0.1 * rng.normal(size=400)
    probe = rng.normal(size=(3000, 6))
    probe[7, 2] = np.nan
    out = {}

    forest = vesko.Forest.fit(x.tolist(), y.tolist(), n_trees=30, max_depth=6, min_split=2, seed=9)
    expected = digest(forest.predict_many(probe.tolist()))
    out["predictions"] = expected
    from_arrays = vesko.Forest.fit(x, y, n_trees=30, max_depth=6, min_split=2, seed=9)
    variants = {
        "c": probe,
        "fortran": np.asfortranarray(probe),
        "strided": np.repeat(probe, 2, axis=1)[:, ::2],
        "list of arrays": list(probe),
    }
    out["same from arrays"] = {
        name: digest(model.predict_many(rows)) == expected
        for name, rows in variants.items()
        for model in (forest, from_arrays)
    }
    out["single rows"] = digest(forest.predict(probe[k]) for k in range(0, 3000, 97))
    out["single rows from lists"] = digest(forest.predict(probe[k].tolist()) for k in range(0, 3000, 97))

    # Rows of unequal length: a tree fails where a node holding row 3 examines
    # a feature past its end. In sequential order the lowest failing tree
    # reports; tree t alone is tree 0 of the seed seed ^ (t * MIX).
    short = x.tolist()
    short[3] = short[3][:2]
    seed = 0
    while True:
        failures = [message(lambda: vesko.Forest.fit(short, y.tolist(), n_trees=1, mtry=1,
                                                     seed=seed ^ (t * MIX) % 2**64)) for t in range(24)]
        first = next((k for k, m in enumerate(failures) if m is not None), None)
        if first is not None and first >= 3 and len(set(failures) - {None}) > 1:
            break
        seed += 1
    out["fit failure"] = message(lambda: vesko.Forest.fit(short, y.tolist(), n_trees=24, mtry=1, seed=seed))
    out["fit failure in order"] = out["fit failure"] == failures[first]

    rows = probe.tolist()
    rows[1500] = []
    rows[2900] = [0.0]
    out["predict failure"] = message(lambda: forest.predict_many(rows))
    out["predict failure in order"] = out["predict failure"] == message(lambda: forest.predict(rows[1500]))
    out["usable afterwards"] = digest(forest.predict_many(probe)) == expected
    print(json.dumps(out))
    """
)


def run_with_pool(threads, script, timeout=120):
    env = dict(os.environ, RAYON_NUM_THREADS=str(threads))
    done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=timeout)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def test_fit_and_prediction_keep_their_bits_on_every_pool_size():
    results = [run_with_pool(threads, POOL_SCRIPT) for threads in (1, 2, 3)]
    first = results[0]
    assert all(first["same from arrays"].values()), first["same from arrays"]
    assert first["single rows"] == first["single rows from lists"]
    assert first["fit failure"].startswith("PanicException: index out of bounds: the len is 2 but the index is ")
    assert first["fit failure in order"]
    assert first["predict failure"].startswith("PanicException: index out of bounds: the len is 0 but the index is ")
    assert first["predict failure in order"]
    assert first["usable afterwards"]
    for other in results[1:]:
        assert other == first


@pytest.fixture(scope="module")
def small_forest():
    rng = np.random.default_rng(11)
    x = rng.uniform(-1.0, 1.0, size=(120, 4))
    y = 2.0 * x[:, 0] - x[:, 1] ** 2 + 0.1 * rng.normal(size=120)
    forest = vesko.Forest.fit(x.tolist(), y.tolist(), n_trees=12, max_depth=5, min_split=2, seed=4)
    return forest, x, y


def as_float32_values(array):
    """What the entry-by-entry conversion gives for a float32 array."""
    return array.astype(np.float32).astype(np.float64).tolist()


@pytest.mark.parametrize(
    "make",
    [
        lambda a: a,
        np.asfortranarray,
        lambda a: a[::-1],
        lambda a: np.repeat(a, 3, axis=0)[::3],
        lambda a: a.astype(">f8"),  # not native order: converted entry by entry
        lambda a: a.astype(np.float32),
        lambda a: a.astype(np.float16),
        lambda a: np.round(a * 8).astype(np.int64),
    ],
    ids=["c", "fortran", "reversed", "row-strided", "big-endian", "float32", "float16", "int64"],
)
def test_array_inputs_give_what_their_lists_give(small_forest, make):
    forest, x, y = small_forest
    xs, ys = make(x), make(y)
    x_list, y_list = xs.tolist(), ys.tolist()
    probe = make(np.random.default_rng(12).uniform(-1.0, 1.0, size=(700, 4)))
    probe_list = probe.tolist()
    fitted = vesko.Forest.fit(xs, ys, n_trees=12, max_depth=5, min_split=2, seed=4)
    reference = vesko.Forest.fit(x_list, y_list, n_trees=12, max_depth=5, min_split=2, seed=4)
    expected = reference.predict_many(probe_list)
    assert [v.hex() for v in fitted.predict_many(probe)] == [v.hex() for v in expected]
    assert [v.hex() for v in reference.predict_many(probe)] == [v.hex() for v in expected]
    assert [reference.predict(probe[k]) for k in range(0, 700, 50)] == [expected[k] for k in range(0, 700, 50)]
    assert vesko.r2_score(ys, probe[:120, 0]) == vesko.r2_score(y_list, [r[0] for r in probe_list[:120]])


def test_float32_arrays_widen_exactly(small_forest):
    forest, x, _ = small_forest
    x32 = x.astype(np.float32)
    assert forest.predict_many(x32) == forest.predict_many(as_float32_values(x))
    assert forest.predict(x32[3]) == forest.predict(as_float32_values(x[3]))


def test_other_buffers_and_empty_arrays(small_forest):
    import array

    forest, x, y = small_forest
    row = array.array("d", x[5].tolist())
    assert forest.predict(row) == forest.predict(x[5].tolist())
    assert forest.predict(memoryview(row)) == forest.predict(x[5].tolist())
    assert vesko.r2_score(array.array("d", y.tolist()), y) == 1.0
    assert forest.predict_many(np.empty((0, 4))) == []
    assert vesko.r2_score(np.empty(0), np.empty(0)) == 1.0


def test_refusals_of_arrays_are_unchanged(small_forest, panic_type):
    forest, x, _ = small_forest
    cases = [
        (
            lambda: forest.predict_many(x[0]),
            TypeError,
            "argument 'x': 'float64' object is not an instance of 'Sequence'",
        ),
        (lambda: forest.predict(np.zeros((2, 2))), TypeError, "argument 'x': "),
        (lambda: forest.predict_many(np.zeros((2, 2, 2))), TypeError, "argument 'x': "),
        (lambda: vesko.r2_score(np.zeros((2, 2)), [1.0]), TypeError, "argument 'y_true': "),
    ]
    for call, exc_type, start in cases:
        with pytest.raises(exc_type) as info:
            call()
        assert type(info.value) is exc_type
        assert str(info.value).startswith(start)
    # A row too short for the forest fails as a list row does.
    with pytest.raises(panic_type) as from_array:
        forest.predict_many(np.zeros((3, 0)))
    with pytest.raises(panic_type) as from_list:
        forest.predict_many([[], [], []])
    assert str(from_array.value) == str(from_list.value)


def test_the_array_is_released_after_the_call(small_forest, panic_type):
    forest, x, _ = small_forest
    rows = np.array(x)
    forest.predict_many(rows)
    forest.predict(rows[0])
    with pytest.raises(panic_type):
        forest.predict_many(np.zeros((3, 0)))
    rows.resize((rows.shape[0] + 1, rows.shape[1]), refcheck=False)  # refused while a buffer is held
    crowders = np.zeros((2, 3))
    vesko.crowded_diffusion_deff(1.0, 0.01, 5, 2, 10.0, crowders, 1.0, 1.0)
    crowders.resize((3, 3), refcheck=False)


CROWDED = dict(d0=1.0, dt=1e-3, steps=200, replicas=8, box_l=6.0, sigma=1.0, eps=1.0, seed=3)


@pytest.mark.parametrize(
    "make",
    [
        lambda a: a,
        np.asfortranarray,
        lambda a: np.repeat(a, 2, axis=0)[::2],
        lambda a: np.hstack([a, a])[:, ::2],
        lambda a: a.astype(np.float32),
    ],
    ids=["c", "fortran", "row-strided", "column-strided", "float32"],
)
def test_crowders_from_a_two_dimensional_buffer(make):
    lattice = np.array(vesko.cubic_lattice(6.0, 3)) + 0.25
    crowders = make(lattice)
    as_tuples = [tuple(p) for p in crowders.astype(np.float64).tolist()]
    assert vesko.crowded_diffusion_deff(crowders=crowders, **CROWDED) == vesko.crowded_diffusion_deff(
        crowders=as_tuples, **CROWDED
    )


def test_crowders_refusals_are_unchanged():
    cases = [
        (np.zeros((2, 4)), TypeError, "argument 'crowders': 'ndarray' object is not an instance of 'tuple'"),
        (
            np.zeros((2, 3), dtype=np.int64),
            TypeError,
            "argument 'crowders': 'ndarray' object is not an instance of 'tuple'",
        ),
        (
            np.zeros((2, 3)).astype(">f8"),
            TypeError,
            "argument 'crowders': 'ndarray' object is not an instance of 'tuple'",
        ),
        (np.zeros(3), TypeError, "argument 'crowders': 'float64' object is not an instance of 'tuple'"),
        (np.zeros((1, 2, 3)), TypeError, "argument 'crowders': 'ndarray' object is not an instance of 'tuple'"),
        ([[0.0, 0.0, 0.0]], TypeError, "argument 'crowders': 'list' object is not an instance of 'tuple'"),
        ([(0.0, 0.0)], ValueError, "expected tuple of length 3, but got tuple of length 2"),
        ("abc", TypeError, "argument 'crowders': Can't extract `str` to `Vec`"),
    ]
    for crowders, exc_type, text in cases:
        with pytest.raises(exc_type) as info:
            vesko.crowded_diffusion_deff(crowders=crowders, **CROWDED)
        assert type(info.value) is exc_type
        assert str(info.value) == text
    empty = vesko.crowded_diffusion_deff(crowders=np.empty((0, 3)), **CROWDED)
    assert empty == vesko.crowded_diffusion_deff(crowders=[], **CROWDED)


# After the interruption the forest fits and predicts as before.
FOREST_AFTERWARDS = textwrap.dedent(
    """
    def afterwards():
        again = vesko.Forest.fit([[1.0], [2.0], [3.0], [4.0]], [1.0, 2.0, 3.0, 4.0], n_trees=50)
        return (again.predict_many([[2.5]] * 1000) == [again.predict([2.5])] * 1000,)
    """
)

LONG_FOREST_CALLS = {
    # Each would run for minutes if nothing stopped it.
    "fit": (
        "x = [[float(i % 97), float(i % 89), float(i % 7)] for i in range(3000)]; y = [float(i % 13) for i in range(3000)]",
        "vesko.Forest.fit(x, y, n_trees=10**6)",
    ),
    # One tree: the work of a single tree (presorting its columns, its
    # nodes) stops too.
    "fit_one_deep_tree": (
        "import numpy; x = numpy.random.default_rng(1).random((10**6, 20)); y = x @ numpy.arange(20.0)",
        "vesko.Forest.fit(x, y, n_trees=1, max_depth=40)",
    ),
    "predict_many": (
        "import numpy; forest = vesko.Forest.fit([[float(i), float(-i)] for i in range(64)], "
        "[float(i % 5) for i in range(64)], n_trees=5000, min_split=2); rows = numpy.zeros((2 * 10**6, 2))",
        "forest.predict_many(rows)",
    ),
}


@pytest.mark.parametrize("name", sorted(LONG_FOREST_CALLS))
def test_ctrl_c_stops_a_long_forest_call(name):
    setup, call = LONG_FOREST_CALLS[name]
    assert interrupted_call(call, prelude=FOREST_AFTERWARDS, setup=setup, within=3.0, timeout=60) == ["True"]
