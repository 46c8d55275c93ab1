"""Saved forests: vesko_tools.forests.to_bytes and from_bytes, and the pickling,
copying, joblib and Dask support of every forest."""

import copy
import pickle
import random
import struct
import subprocess
import sys
import threading

import pytest

np = pytest.importorskip("numpy")

import vesko  # noqa: E402
import vesko_tools  # noqa: E402,F401
from vesko_tools.forests import from_bytes, to_bytes  # noqa: E402


def descriptors(n=150, width=5, seed=0):
    rng = np.random.default_rng(seed)
    x = rng.uniform(-1.0, 1.0, (n, width))
    y = 3.0 * x[:, 0] - x[:, 1] * x[:, 2] + 0.1 * rng.normal(size=n)
    return x, y


def bits(values):
    """The exact bits of a list of floats (NaNs and signed zeros included)."""
    return np.asarray(values, dtype=np.float64).view(np.uint64).tolist()


@pytest.fixture(scope="module")
def forest():
    x, y = descriptors()
    return vesko.Forest.fit(x, y, n_trees=25, max_depth=12, min_split=2, mtry=3, seed=5)


@pytest.fixture(scope="module")
def probe_rows():
    x, _ = descriptors(200, seed=1)
    rows = x.tolist()
    rows.append([float("nan")] * 5)
    rows.append([float("inf"), -float("inf"), 0.0, -0.0, 1e300])
    return rows


def fitted(kind):
    x, y = descriptors()
    if kind == "shallow":
        return vesko.Forest.fit(x, y, n_trees=40, max_depth=4, seed=1)
    if kind == "deep":
        return vesko.Forest.fit(x, y, n_trees=8, max_depth=30, min_split=0, seed=2)
    if kind == "no trees":
        return vesko.Forest.fit(x, y, n_trees=0)
    if kind == "no rows":
        return vesko.Forest.fit([], [], n_trees=3)  # NaN leaves
    if kind == "no features":
        return vesko.Forest.fit([[]] * 4, [1.0, 2.0, 3.0, 5.0], n_trees=3)
    raise ValueError(kind)


@pytest.mark.parametrize("kind", ["shallow", "deep", "no trees", "no rows", "no features"])
def test_a_loaded_forest_predicts_the_same_bits(kind, probe_rows):
    original = fitted(kind)
    data = to_bytes(original)
    assert isinstance(data, bytes) and data[:8] == b"VESKOFST"
    loaded = from_bytes(data)
    assert type(loaded) is vesko.Forest and loaded is not original
    rows = [row[:5] for row in probe_rows] if kind != "no features" else [[], [1.0]]
    assert bits(loaded.predict_many(rows)) == bits(original.predict_many(rows))
    assert bits([loaded.predict(r) for r in rows[:5]]) == bits([original.predict(r) for r in rows[:5]])
    # The same forest always gives the same bytes, and so does a refit.
    assert to_bytes(loaded) == data
    assert to_bytes(fitted(kind)) == data


def test_the_saved_form_is_stable():
    # A forest saved by this version: later versions must keep reading it.
    forest = vesko.Forest.fit([[1.0], [2.0], [3.0], [4.0]], [1.0, 1.0, 5.0, 7.0], n_trees=2, min_split=2, seed=3)
    data = to_bytes(forest)
    assert data.hex() == SAVED_WORKED_FOREST
    assert bits(
        from_bytes(bytes.fromhex(SAVED_WORKED_FOREST)).predict_many([[1.0], [2.5], [4.0], [float("nan")]])
    ) == bits(forest.predict_many([[1.0], [2.5], [4.0], [float("nan")]]))


SAVED_WORKED_FOREST = (
    # signature, version, length, n_features, n_trees; node counts; nodes; checksum
    "5645534b4f4653540100000000000000300100000000000001000000000000000200000000000000"
    "05000000000000000500000000000000"
    "040000000000000000000000000000000000000000000440"
    "02000000000000000000000000000000000000000000f83f"
    "00000000000000000000000000000000000000000000f03f"
    "00000000000000000000000000000000000000000000f03f"
    "000000000000000000000000000000000000000000001440"
    "040000000000000000000000000000000000000000000840"
    "02000000000000000000000000000000000000000000f83f"
    "00000000000000000000000000000000000000000000f03f"
    "00000000000000000000000000000000000000000000f03f"
    "000000000000000000000000000000000000000000001c40"
    "e4f351764a20424c"
)


@pytest.mark.parametrize("make", [bytes, bytearray, memoryview, lambda b: np.frombuffer(b, dtype=np.uint8)])
def test_any_bytes_like_object_is_read(forest, probe_rows, make):
    loaded = from_bytes(make(to_bytes(forest)))
    assert bits(loaded.predict_many(probe_rows)) == bits(forest.predict_many(probe_rows))


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_pickle_round_trips(forest, probe_rows, protocol):
    loaded = pickle.loads(pickle.dumps(forest, protocol=protocol))
    assert bits(loaded.predict_many(probe_rows)) == bits(forest.predict_many(probe_rows))


def test_copies_joblib_and_cloudpickle(forest, probe_rows, tmp_path):
    expected = bits(forest.predict_many(probe_rows))
    for duplicate in (copy.copy(forest), copy.deepcopy(forest), copy.deepcopy([forest, {"f": forest}])[1]["f"]):
        assert type(duplicate) is vesko.Forest and bits(duplicate.predict_many(probe_rows)) == expected
    joblib = pytest.importorskip("joblib")
    joblib.dump({"model": forest}, tmp_path / "model.joblib")
    assert bits(joblib.load(tmp_path / "model.joblib")["model"].predict_many(probe_rows)) == expected
    cloudpickle = pytest.importorskip("cloudpickle")
    assert bits(cloudpickle.loads(cloudpickle.dumps(forest)).predict_many(probe_rows)) == expected


def test_a_fresh_process_loads_a_pickled_forest(forest):
    # The pickle names vesko_tools.forests.from_bytes: loading needs no import first.
    code = (
        "import pickle, sys; f = pickle.loads(sys.stdin.buffer.read()); "
        "print(type(f).__name__, 'vesko_tools.forests' in sys.modules, f.predict([0.1, 0.2, 0.3, 0.4, 0.5]).hex())"
    )
    run = subprocess.run([sys.executable, "-c", code], input=pickle.dumps(forest), capture_output=True, check=True)
    assert run.stdout.decode().split() == ["Forest", "True", forest.predict([0.1, 0.2, 0.3, 0.4, 0.5]).hex()]


def test_importing_vesko_tools_stays_light():
    code = (
        "import sys, vesko_tools; "
        "print(sorted(m for m in ('numpy', 'vesko_tools.forests', 'vesko_tools._native') if m in sys.modules))"
    )
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert run.stdout.strip() == "[]"


def test_forests_travel_to_dask_worker_processes(forest, probe_rows):
    dask = pytest.importorskip("dask")

    def predict_and_return(model, rows):
        return model, model.predict_many(rows)

    task = dask.delayed(predict_and_return)(forest, probe_rows[:20])
    returned, predicted = task.compute(scheduler="processes", num_workers=1)
    assert bits(predicted) == bits(forest.predict_many(probe_rows[:20]))
    assert bits(returned.predict_many(probe_rows)) == bits(forest.predict_many(probe_rows))


def test_threads_save_and_load_side_by_side(forest, probe_rows):
    data = to_bytes(forest)
    expected = bits(forest.predict_many(probe_rows))
    failures = []

    def work():
        for _ in range(20):
            if to_bytes(forest) != data or bits(from_bytes(data).predict_many(probe_rows[:30])) != expected[:30]:
                failures.append("differs")

    threads = [threading.Thread(target=work) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []


def with_word(data, index, value):
    return data[: 8 * index] + struct.pack("<Q", value) + data[8 * index + 8 :]


def refusals(data):
    n = len(data)
    flipped = bytearray(data)
    flipped[n // 2] ^= 0x04
    return [
        (data[:-1], f"a saved vesko.Forest cut short: {n - 1} bytes of the {n} it declares"),
        (data[:20], "a saved vesko.Forest cut short: 20 bytes, fewer than the 48 of the smallest forest"),
        (b"", "a saved vesko.Forest cut short: 0 bytes, fewer than the 48 of the smallest forest"),
        (data + b"\0", f"a saved vesko.Forest with bytes after its end: {n + 1} bytes, but it declares {n}"),
        (bytes(flipped), "a damaged saved vesko.Forest: its checksum does not match its contents"),
        (b"\x80\x04\x95" + data[3:], "not a saved vesko.Forest: the data does not begin with its signature"),
        (pickle.dumps([1.0, 2.0]), "not a saved vesko.Forest: the data does not begin with its signature"),
        (
            with_word(data, 1, 2),
            "a saved vesko.Forest of format version 2, which this vesko_tools cannot read (it reads version 1)",
        ),
    ]


def test_byte_strings_that_are_not_saved_forests_are_refused(forest, probe_rows):
    data = to_bytes(forest)
    for bad, message in refusals(data):
        with pytest.raises(ValueError) as error:
            from_bytes(bad)
        assert str(error.value) == message
    # Nothing was left behind: saving and loading still work.
    assert bits(from_bytes(data).predict_many(probe_rows)) == bits(forest.predict_many(probe_rows))


@pytest.mark.parametrize(
    "call, argument, message",
    [
        (to_bytes, 1.5, "argument 'forest': 'float' object is not an instance of 'vesko.Forest'"),
        (to_bytes, None, "argument 'forest': 'None' is not an instance of 'vesko.Forest'"),
        (to_bytes, b"VESKOFST", "argument 'forest': 'bytes' object is not an instance of 'vesko.Forest'"),
        (from_bytes, "VESKOFST", "argument 'data': a bytes-like object is required, not 'str'"),
        (from_bytes, [86, 69], "argument 'data': a bytes-like object is required, not 'list'"),
    ],
)
def test_arguments_of_the_wrong_type_are_refused(call, argument, message):
    with pytest.raises(TypeError) as error:
        call(argument)
    assert str(error.value) == message


def test_only_the_class_vesko_installs_is_read_or_made(forest, monkeypatch):
    data = to_bytes(forest)

    class Forest:  # a stand-in of another layout
        __module__ = "builtins"

    monkeypatch.setattr(vesko, "Forest", Forest)
    message = "vesko.Forest is not the class that vesko_tools was built with"
    for call, argument in ((to_bytes, forest), (from_bytes, data), (to_bytes, Forest())):
        with pytest.raises(TypeError) as error:
            call(argument)
        assert str(error.value) == message
    monkeypatch.undo()
    assert to_bytes(from_bytes(data)) == data


_MASK = 2**64 - 1
_P1, _P2, _P3, _P4, _P5 = (
    0x9E3779B185EBCA87,
    0xC2B2AE3D27D4EB4F,
    0x165667B19E3779F9,
    0x85EBCA77C2B2AE63,
    0x27D4EB2F165667C5,
)


def _rotl(v, r):
    return ((v << r) | (v >> (64 - r))) & _MASK


def _round(acc, word):
    return _rotl((acc + word * _P2) & _MASK, 31) * _P1 & _MASK


def xxh64(data):
    """XXH64 with seed 0, written from the algorithm's description: the
    checksum that closes every saved forest."""
    n, at = len(data), 0
    if n >= 32:
        lanes = [(_P1 + _P2) & _MASK, _P2, 0, -_P1 & _MASK]
        while at + 32 <= n:
            lanes = [
                _round(lane, int.from_bytes(data[at + 8 * k : at + 8 * k + 8], "little"))
                for k, lane in enumerate(lanes)
            ]
            at += 32
        h = (_rotl(lanes[0], 1) + _rotl(lanes[1], 7) + _rotl(lanes[2], 12) + _rotl(lanes[3], 18)) & _MASK
        for lane in lanes:
            h = ((h ^ _round(0, lane)) * _P1 + _P4) & _MASK
    else:
        h = _P5
    h = (h + n) & _MASK
    while at + 8 <= n:
        h = (_rotl(h ^ _round(0, int.from_bytes(data[at : at + 8], "little")), 27) * _P1 + _P4) & _MASK
        at += 8
    if at + 4 <= n:
        h = (_rotl(h ^ (int.from_bytes(data[at : at + 4], "little") * _P1 & _MASK), 23) * _P2 + _P3) & _MASK
        at += 4
    for byte in data[at:]:
        h = _rotl(h ^ (byte * _P5 & _MASK), 11) * _P1 & _MASK
    h = (h ^ (h >> 33)) * _P2 & _MASK
    h = (h ^ (h >> 29)) * _P3 & _MASK
    return h ^ (h >> 32)


def resealed(data):
    return data[:-8] + struct.pack("<Q", xxh64(data[:-8]))


def test_the_checksum_is_xxh64_of_everything_before_it(forest):
    assert xxh64(b"") == 0xEF46DB3751D8E999 and xxh64(b"abc") == 0x44BC2CF5AD770999
    data = to_bytes(forest)
    assert struct.unpack("<Q", data[-8:])[0] == xxh64(data[:-8])
    assert resealed(data) == data


def test_forged_trees_that_would_read_outside_their_rows_are_refused(forest, probe_rows):
    data = to_bytes(forest)
    n_features, n_trees = struct.unpack("<QQ", data[24:40])
    first_node = 40 + 8 * n_trees  # the root of tree 0, a split
    right_offset, feature = struct.unpack("<QQ", data[first_node : first_node + 16])
    assert right_offset >= 2
    cases = [
        (
            first_node + 8,
            n_features,
            f"tree 0, node 0: a split on feature {n_features} of a forest of {n_features} features",
        ),
        (24, feature, f"tree 0, node 0: a split on feature {feature} of a forest of {feature} features"),
        (first_node, 1, "tree 0, node 0: a right child at offset 1, outside the tree's"),
        (first_node, 0, "tree 0, node 0: a leaf with a feature" if feature else "tree 0 ends at node 0 of its"),
    ]
    for at, value, message in cases:
        with pytest.raises(ValueError) as error:
            from_bytes(resealed(with_word(data, at // 8, value)))
        assert str(error.value).startswith("a malformed saved vesko.Forest: " + message)
    assert bits(from_bytes(data).predict_many(probe_rows)) == bits(forest.predict_many(probe_rows))


def test_fuzzed_byte_strings_raise_only_value_error(forest):
    data = to_bytes(vesko.Forest.fit(*descriptors(40), n_trees=3, max_depth=6, seed=9))
    rng = random.Random(4)
    for _ in range(400):
        damaged = bytearray(data)
        for _ in range(rng.randint(1, 4)):
            bit = rng.randrange(8 * len(damaged))
            damaged[bit // 8] ^= 1 << (bit % 8)
        with pytest.raises(ValueError):
            from_bytes(bytes(damaged))
    for n in range(len(data)):
        with pytest.raises(ValueError):
            from_bytes(data[:n])
    for extra in (b"\0", b"\0" * 8, data):
        with pytest.raises(ValueError):
            from_bytes(data + extra)


def test_a_fitted_estimator_pickles_and_copies(tmp_path):
    pytest.importorskip("sklearn")
    from vesko_tools.sklearn import ForestRegressor

    x, y = descriptors()
    estimator = ForestRegressor(n_trees=15, max_depth=6, seed=3).fit(x, y)
    expected = bits(estimator.predict(x))
    for twin in (pickle.loads(pickle.dumps(estimator)), copy.deepcopy(estimator)):
        assert twin.get_params() == estimator.get_params()
        assert bits(twin.predict(x)) == expected


def chain_forest_bytes(depth):
    """The saved form of one tree that is a chain `depth` splits deep: each
    split sends entries above -1 right, to the next split, and the rest to a
    leaf; a row of zeros walks the whole chain."""
    nodes = []
    for _ in range(depth):
        nodes += [2, 0, struct.unpack("<Q", struct.pack("<d", -1.0))[0], 0, 0, 0]
    nodes += [0, 0, struct.unpack("<Q", struct.pack("<d", 7.0))[0]]
    n_nodes = 2 * depth + 1
    words = [1, 0, 1, 1, n_nodes, *nodes]
    length = 8 + 8 * len(words) + 8
    words[1] = length
    body = b"VESKOFST" + struct.pack(f"<{len(words)}Q", *words)
    return body + struct.pack("<Q", xxh64(body))


def test_a_chain_tree_walks_to_its_end():
    forest = from_bytes(chain_forest_bytes(1000))
    assert forest.predict_many([[0.0]] * 10 + [[-2.0]]) == [7.0] * 10 + [0.0]


# After the interruption the forest loads and predicts as before.
CHAIN_AFTERWARDS = """
def afterwards():
    again = vesko_tools.forests.from_bytes(data)
    return (again.predict_many([[0.0]] * 3) == [7.0] * 3,)
"""


# 20,000 rows are one unit of work on the calling thread, 100,000 rows
# several units on the pool; both walk 2 * 10^5 splits per row.
@pytest.mark.parametrize("rows", [20_000, 100_000])
def test_ctrl_c_stops_predictions_inside_one_deep_tree(rows, tmp_path):
    from _childproc import interrupted_call

    path = tmp_path / "chain.forest"
    path.write_bytes(chain_forest_bytes(200_000))
    setup = (
        f"import numpy, vesko_tools.forests; data = open({str(path)!r}, 'rb').read(); "
        f"forest = vesko_tools.forests.from_bytes(data); rows = numpy.zeros(({rows}, 1))"
    )
    after = interrupted_call(
        "forest.predict_many(rows)", prelude=CHAIN_AFTERWARDS, setup=setup, within=3.0, timeout=120
    )
    assert after == ["True"]


@pytest.mark.parametrize(
    "make",
    [
        lambda data: memoryview(bytes(b for pair in zip(data, data) for b in pair))[::2],
        lambda data: memoryview(np.frombuffer(data, dtype=np.uint8).repeat(3))[1::3],
        lambda data: memoryview(np.frombuffer(data, dtype=np.uint8)[::-1].copy())[::-1],
    ],
    ids=["every other byte", "strided numpy", "reversed"],
)
def test_a_buffer_whose_bytes_are_not_contiguous_is_read(forest, probe_rows, make):
    data = to_bytes(forest)
    view = make(data)
    assert not view.contiguous and view.tobytes() == data
    assert bits(from_bytes(view).predict_many(probe_rows)) == bits(forest.predict_many(probe_rows))


# What a fitted forest tells beyond its predictions.

from vesko_tools.forests import (  # noqa: E402
    bootstrap_sample,
    impurity_importances,
    oob_predictions,
    tree_predictions,
)


def saved_trees(forest):
    """The trees of a forest read from its saved form, each a list of
    (right offset, feature, number) in pre-order."""
    data = to_bytes(forest)
    n_trees = struct.unpack_from("<Q", data, 32)[0]
    counts = struct.unpack_from(f"<{n_trees}Q", data, 40)
    at = 40 + 8 * n_trees
    trees = []
    for count in counts:
        words = struct.unpack_from(f"<{3 * count}Q", data, at)
        at += 24 * count
        trees.append(
            [
                (words[3 * p], words[3 * p + 1], struct.unpack("<d", struct.pack("<Q", words[3 * p + 2]))[0])
                for p in range(count)
            ]
        )
    return trees


def route(tree, row):
    """The nodes a row passes, root to leaf."""
    path, p = [0], 0
    while tree[p][0] != 0:
        p = p + 1 if row[tree[p][1]] <= tree[p][2] else p + tree[p][0]
        path.append(p)
    return path


def slow_importances(forest, x, y, seed, width):
    per_tree = []
    for t, tree in enumerate(saved_trees(forest)):
        sample = bootstrap_sample(len(x), t, seed)
        members = [[] for _ in tree]
        for i in sample:
            for p in route(tree, x[i]):
                members[p].append(y[i])
        for p, (offset, _, value) in enumerate(tree):
            if offset == 0:
                assert np.mean(members[p]) == pytest.approx(value, rel=1e-12)  # the samples are the fit's
        if len(tree) < 2:
            continue
        sse = [float(np.sum((np.array(m) - np.mean(m)) ** 2)) for m in members]
        decrease = np.zeros(width)
        for p, (offset, feature, _) in enumerate(tree):
            if offset:
                decrease[feature] += sse[p] - sse[p + 1] - sse[p + offset]
        per_tree.append(decrease / decrease.sum())
    mean = np.mean(per_tree, axis=0)
    return mean / mean.sum()


def test_impurity_importances_match_a_slow_recomputation():
    x, y = descriptors(120, width=4, seed=3)
    forest = vesko.Forest.fit(x, y, n_trees=12, max_depth=5, min_split=2, mtry=2, seed=9)
    importances = impurity_importances(forest, x, y, 9)
    assert importances.shape == (4,) and importances.sum() == pytest.approx(1.0)
    assert importances == pytest.approx(slow_importances(forest, x, y, 9, 4), rel=1e-9, abs=1e-12)
    assert importances.argmax() == 0  # y leans on feature 0 most
    # The same from lists, and on any call.
    assert bits(impurity_importances(forest, x.tolist(), y.tolist(), 9)) == bits(importances)


def test_out_of_bag_predictions_match_a_slow_recomputation():
    x, y = descriptors(90, width=3, seed=4)
    forest = vesko.Forest.fit(x, y, n_trees=7, max_depth=6, min_split=2, seed=11)
    oob = oob_predictions(forest, x, y, 11)
    per_tree = tree_predictions(forest, x)
    expected = []
    for r in range(len(x)):
        total, count = -0.0, 0
        for t in range(7):
            if r not in set(bootstrap_sample(len(x), t, 11).tolist()):
                total += per_tree[r, t]
                count += 1
        expected.append(total / count if count else float("nan"))
    assert bits(oob) == bits(expected)
    assert np.isnan(oob).any() and not np.isnan(oob).all()  # 7 trees leave some rows in every sample


def test_a_forest_of_other_data_or_seed_is_refused():
    x, y = descriptors(60, width=3, seed=5)
    forest = vesko.Forest.fit(x, y, n_trees=4, seed=2)
    other_y = y.copy()
    other_y[7] += 1.0
    for function in (impurity_importances, oob_predictions):
        for args in ((x, y, 3), (x, other_y, 2), (x[::-1], y[::-1], 2)):
            with pytest.raises(ValueError, match=r"do not give back the forest: the bootstrap sample of tree \d+"):
                function(forest, *args)
        function(forest, x, y, 2)  # still works


@pytest.mark.parametrize("function", [impurity_importances, oob_predictions])
def test_replays_refuse_bad_arguments(function):
    x, y = descriptors(30, width=3)
    forest = vesko.Forest.fit(x, y, n_trees=3)
    cases = [
        ((forest, x[:, :2], y, 0), ValueError, "x has 2 features, but the forest was fitted on 3 features"),
        ((forest, x, y[:-1], 0), ValueError, "x and y must have the same length, got 30 rows and 29 targets"),
        ((forest, x[0], y, 0), ValueError, "x must be a 2-D array of rows, got 1 dimension"),
        ((forest, x, y, -1), ValueError, "seed must be an integer in [0, 2**64 - 1], got -1"),
        ((forest, x, y, 1.5), ValueError, "seed must be an integer in [0, 2**64 - 1], got 1.5"),
        ((x, x, y, 0), TypeError, "argument 'forest': 'ndarray' object is not an instance of 'vesko.Forest'"),
    ]
    for args, kind, message in cases:
        with pytest.raises(kind) as error:
            function(*args)
        assert str(error.value) == message


def test_a_forest_without_splits_has_zero_importances():
    forest = vesko.Forest.fit([[1.0, 2.0]] * 5, [3.0] * 5, n_trees=4)
    assert impurity_importances(forest, [[1.0, 2.0]] * 5, [3.0] * 5, 0).tolist() == [0.0, 0.0]


TREE_PREDICTIONS_SCRIPT = """
import numpy as np, vesko, vesko_tools.forests as forests
rng = np.random.default_rng(0)
x = rng.uniform(-1, 1, (3000, 6)); y = x[:, 0] - 2 * x[:, 1] ** 2 + rng.normal(size=3000) * 0.1
out = []
for depth in (4, 9, 14):
    forest = vesko.Forest.fit(x, y, n_trees=37, max_depth=depth, min_split=2, seed=depth)
    per_tree = forests.tree_predictions(forest, x)
    assert per_tree.shape == (3000, 37)
    sums = []
    for row in per_tree.tolist():
        total = -0.0
        for value in row:
            total += value
        sums.append(total / 37)
    assert sums == forest.predict_many(x)
    assert per_tree.tolist() == forests.tree_predictions(forest, x.tolist()).tolist()
    out.append(per_tree.tobytes().hex()[:64] + str(hash(per_tree.tobytes())))
print(out)
"""


def test_tree_predictions_give_predict_many_bits_on_every_pool():
    import os

    seen = set()
    for threads in ("1", "2", "3"):
        env = dict(os.environ, RAYON_NUM_THREADS=threads, PYTHONHASHSEED="0")
        run = subprocess.run(
            [sys.executable, "-c", TREE_PREDICTIONS_SCRIPT], capture_output=True, text=True, env=env, timeout=300
        )
        assert run.returncode == 0, run.stderr
        seen.add(run.stdout)
    assert len(seen) == 1


def test_tree_predictions_refusals(forest, monkeypatch):
    x, _ = descriptors(10)
    with pytest.raises(ValueError) as error:
        tree_predictions(forest, x[:, :4])
    assert str(error.value) == "x has 4 features, but the forest was fitted on 5 features"
    monkeypatch.setenv("VESKO_MAX_BYTES", "1000")
    with pytest.raises(MemoryError) as error:
        tree_predictions(forest, x)
    assert str(error.value) == (
        "tree_predictions: 10 rows of 25 trees need 2000 bytes, beyond the host-memory cap of 1000 bytes; "
        "set VESKO_MAX_BYTES to a larger number of bytes to compute them"
    )
    monkeypatch.setenv("VESKO_MAX_BYTES", "2000")
    assert tree_predictions(forest, x).shape == (10, 25)
    assert tree_predictions(forest, np.empty((0, 5))).shape == (0, 25)
    assert tree_predictions(fitted("no trees"), x).shape == (10, 0)


def test_ctrl_c_stops_tree_predictions():
    from _childproc import interrupted_call

    setup = (
        "import numpy, vesko_tools.forests as forests; "
        "forest = vesko.Forest.fit([[float(i), float(-i)] for i in range(64)], [float(i % 5) for i in range(64)], "
        "n_trees=5000, min_split=2); rows = numpy.zeros((3000, 2))"
    )
    prelude = "import os\nos.environ['VESKO_MAX_BYTES'] = str(2**40)\ndef afterwards():\n    return ('True',)\n"
    call = "[forests.tree_predictions(forest, rows) for _ in range(10**6)]"
    assert interrupted_call(call, prelude=prelude, setup=setup, within=3.0, timeout=60) == ["True"]


# Memory: a forest costs a small multiple of its nodes, loaded or fitted, and
# one that cannot fit is refused before it is built. Peaks are the child's
# own high-water mark.
MEMORY_SCRIPT = """
import resource, sys
import numpy as np
import vesko, vesko_tools.forests as forests
def peak():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmHWM:")) * 1024
# 20,000 chain-shaped trees of 21 nodes, depth 10.
x = np.arange(64.0)[:, None]
y = 4.0 ** np.arange(64)
data = open(sys.argv[1], "rb").read() if len(sys.argv) > 1 else None
vesko.Forest.fit(x[:4], y[:4], n_trees=2)  # the pool is up
start = peak()
{body}
"""


def memory_child(body, *args):
    run = subprocess.run(
        [sys.executable, "-c", MEMORY_SCRIPT.format(body=body), *args], capture_output=True, text=True, timeout=300
    )
    assert run.returncode == 0, run.stderr
    return run.stdout.split()


@pytest.fixture(scope="module")
def chain_forest_file(tmp_path_factory):
    x = np.arange(64.0)[:, None]
    y = 4.0 ** np.arange(64)
    data = to_bytes(vesko.Forest.fit(x, y, n_trees=20_000, max_depth=10))
    path = tmp_path_factory.mktemp("forests") / "chains.forest"
    path.write_bytes(data)
    return path, len(data)


def test_a_fitted_forest_costs_a_small_multiple_of_its_bytes(chain_forest_file):
    _, size = chain_forest_file
    growth, nodes = memory_child(
        "forest = vesko.Forest.fit(x, y, n_trees=20_000, max_depth=10)\n"
        "print(peak() - start, len(forests.to_bytes(forest)))"
    )
    assert int(nodes) == size
    assert int(growth) < 3 * size  # was 50 times


def test_a_loaded_forest_costs_a_small_multiple_of_its_bytes(chain_forest_file):
    path, size = chain_forest_file
    (growth,) = memory_child("forest = forests.from_bytes(data)\nprint(peak() - start)", str(path))
    assert int(growth) < 3 * size  # was 40 times


def test_a_forest_beyond_the_memory_available_is_refused_before_it_is_built(chain_forest_file):
    path, size = chain_forest_file
    body = """
def used(field):
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith(field)) * 1024
limit = used("VmData:") + 2**24
resource.setrlimit(resource.RLIMIT_DATA, (limit, limit))
try:
    forests.from_bytes(data)
except MemoryError as error:
    print(peak() - start < 2**24, error)
"""
    words = memory_child(body, str(path))
    assert words[0] == "True", words
    message = " ".join(words[1:])
    assert message.startswith("a saved vesko.Forest of 20000 trees and 420000 nodes needs up to ")
    assert message.endswith(" bytes of memory available")


def test_a_forest_pickles_with_only_vesko_imported():
    # The class and its reduction live in the binding library: nothing of the
    # companion is imported until a pickle is made or read.
    code = (
        "import pickle, sys, vesko\n"
        "f = vesko.Forest.fit([[0.0], [1.0], [2.0], [3.0]], [0.0, 1.0, 4.0, 9.0], n_trees=3, seed=1)\n"
        "assert 'vesko_tools' not in sys.modules\n"
        "again = pickle.loads(pickle.dumps(f))\n"
        "assert type(again) is vesko.Forest\n"
        "print(again.predict_many([[0.5], [2.5]]) == f.predict_many([[0.5], [2.5]]))\n"
    )
    out = subprocess.run([sys.executable, "-c", code], check=True, capture_output=True, text=True).stdout
    assert out.strip() == "True"
