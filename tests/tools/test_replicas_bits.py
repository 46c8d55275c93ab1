"""The per-replica values are exactly the numbers the module's means add up."""

import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest
from _childproc import run_child

import vesko

replicas = pytest.importorskip("vesko_tools.replicas")

LATTICE = vesko.cubic_lattice(6.0, 3)

# (sampler, mean, arguments with the replica count last but for crowded)
CASES = {
    "first_passage": (
        replicas.first_passage_times,
        vesko.mean_residence_time,
        dict(barrier=4.0, r_b=1.0, d0=1.0, dt=1e-3, max_steps=600, replicas=777),
    ),
    "egress": (
        replicas.egress_times,
        vesko.tauramd_egress_time,
        dict(barrier=4.0, r_b=1.0, d0=1.0, dt=1e-3, accel=3.0, reorient_steps=25, max_steps=500, replicas=515),
    ),
    "free": (
        replicas.free_squared_displacements,
        vesko.free_diffusion_deff,
        dict(d0=1.0, dt=0.01, steps=40, replicas=1001),
    ),
    "bulk_escape": (
        replicas.bulk_escape_times,
        replicas.mean_bulk_escape_time,
        dict(barrier=3.0, r_b=1.0, r_out=1.6, d0=1.0, dt=1e-3, max_steps=900, replicas=613),
    ),
    "crowded": (
        replicas.crowded_squared_displacements,
        vesko.crowded_diffusion_deff,
        dict(d0=1.0, dt=0.01, steps=30, replicas=301, box_l=6.0, crowders=LATTICE, sigma=1.0, eps=1.0),
    ),
}


def module_mean_from_values(name, values, args):
    """The mean from the values by the module's own rules: their sum as the
    module forms it (chunked for crowded diffusion), then its final division."""
    _, mean_fn, _ = CASES[name]
    total = replicas.streamed_sum(values) if name == "crowded" else replicas.tree_sum(values)
    return replicas.mean_from_sum(mean_fn, total, **args)


def same_bits(a, b):
    return np.float64(a).tobytes() == np.float64(b).tobytes()


@pytest.mark.parametrize("name", sorted(CASES))
@pytest.mark.parametrize("seed", [0, 12345])
def test_values_add_up_to_the_mean_bit_for_bit(name, seed):
    sample_fn, mean_fn, args = CASES[name]
    sample = sample_fn(**args, seed=seed)
    assert sample.values.dtype == np.float64 and sample.values.shape == (args["replicas"],)
    assert sample.seed == seed and sample.first == 0
    expected = mean_fn(**args, seed=seed)
    assert same_bits(module_mean_from_values(name, sample.values, args), expected)
    # the whole sum without storing values, and the final division, likewise
    total = replicas.ensemble_sum(mean_fn, **args, seed=seed)
    assert same_bits(replicas.mean_from_sum(mean_fn, total, **args, seed=seed), expected)


@pytest.mark.parametrize("name", sorted(CASES))
def test_a_range_holds_the_same_replicas_as_the_whole_ensemble(name):
    sample_fn, _, args = CASES[name]
    whole = sample_fn(**args, seed=9)
    part_args = dict(args, replicas=100)
    part = sample_fn(**part_args, seed=9, first=137)
    assert part.first == 137
    np.testing.assert_array_equal(part.values.view(np.uint64), whole.values[137:237].view(np.uint64))
    chosen = np.array([5, args["replicas"] - 1, 42, 42, 0], dtype=np.uint64)
    del part_args["replicas"]
    picked = sample_fn(**part_args, seed=9, indices=chosen)
    assert chosen.flags.writeable  # the caller's array is left alone
    np.testing.assert_array_equal(part.indices, np.arange(137, 237))
    assert picked.first is None
    np.testing.assert_array_equal(picked.values.view(np.uint64), whole.values[chosen].view(np.uint64))
    np.testing.assert_array_equal(picked.indices, chosen)
    if whole.escaped is not None:
        np.testing.assert_array_equal(part.escaped, whole.escaped[137:237])
        np.testing.assert_array_equal(picked.escaped, whole.escaped[chosen])


@pytest.mark.parametrize("name", sorted(CASES))
@pytest.mark.parametrize("depth", [0, 1, 3, 11])
def test_nodes_of_the_tree_summed_apart_combine_to_the_mean(name, depth):
    _, mean_fn, args = CASES[name]
    n = args["replicas"]
    nodes = replicas.tree_ranges(0, n, depth)
    assert len(nodes) == 2**depth and sum(length for _, length in nodes) == n
    partials = [replicas.range_sum(mean_fn, **args, seed=4, first=start, count=length) for start, length in nodes]
    total = replicas.combine_tree(partials)
    assert same_bits(replicas.mean_from_sum(mean_fn, total, **args, seed=4), mean_fn(**args, seed=4))


def test_crowded_chunks_follow_the_budget_of_the_caller(monkeypatch):
    _, mean_fn, args = CASES["crowded"]
    sample = replicas.crowded_squared_displacements(**args, seed=2)
    monkeypatch.setenv("VESKO_MAX_BYTES", str(64 * 37))  # 37 replicas a chunk
    plan = replicas.chunk_plan(args["replicas"])
    assert plan[0] == (0, 37) and plan[-1] == (296, 5) and len(plan) == 9
    expected = mean_fn(**args, seed=2)
    total = replicas.streamed_sum(sample.values)
    assert same_bits(
        np.float64(total) / ((np.float64(args["dt"]) * args["steps"]) * (args["replicas"] * 6.0)), expected
    )
    assert same_bits(
        replicas.mean_from_sum(mean_fn, replicas.ensemble_sum(mean_fn, **args, seed=2), **args, seed=2), expected
    )


@pytest.mark.parametrize("name", ["first_passage", "egress"])
def test_rerunning_censored_replicas_with_a_larger_cap_gives_the_whole_run(name):
    sample_fn, mean_fn, args = CASES[name]
    short = sample_fn(**dict(args, max_steps=150), seed=21)
    assert 0.2 < 1 - short.escaped.mean() < 0.95  # many censored, some not
    assert short.cap == 150 * args["dt"]
    np.testing.assert_array_equal(short.values[~short.escaped], short.cap)
    assert np.all(short.values[short.escaped] <= short.cap)

    rerun_args = {k: v for k, v in args.items() if k != "replicas"}
    rerun = sample_fn(**rerun_args, seed=21, indices=short.censored)
    values = short.values.copy()
    escaped = short.escaped.copy()
    values[~short.escaped] = rerun.values
    escaped[~short.escaped] = rerun.escaped
    whole = sample_fn(**args, seed=21)
    np.testing.assert_array_equal(values.view(np.uint64), whole.values.view(np.uint64))
    np.testing.assert_array_equal(escaped, whole.escaped)
    assert same_bits(replicas.tree_sum(values) / args["replicas"], mean_fn(**args, seed=21))


def test_an_escape_on_the_last_allowed_step_counts_as_escaped():
    args = dict(CASES["first_passage"][2])
    whole = replicas.first_passage_times(**args, seed=3)
    j = int(np.flatnonzero(whole.escaped)[0])
    steps = round(whole.values[j] / args["dt"])
    exact = replicas.first_passage_times(**dict(args, max_steps=steps, replicas=1), seed=3, first=j)
    assert exact.values[0] == exact.cap and exact.escaped[0]
    earlier = replicas.first_passage_times(**dict(args, max_steps=steps - 1, replicas=1), seed=3, first=j)
    assert earlier.values[0] == earlier.cap and not earlier.escaped[0]


def test_edge_cases_of_empty_and_stepless_samples():
    empty = replicas.first_passage_times(4.0, 1.0, 1.0, 1e-3, 100, 0)
    assert empty.values.shape == (0,) and empty.escaped.shape == (0,)
    assert same_bits(replicas.tree_sum(empty.values), -0.0)
    stepless = replicas.egress_times(4.0, 1.0, 1.0, 1e-3, 2.0, 10, 0, 5)
    assert stepless.values.tolist() == [0.0] * 5 and not stepless.escaped.any() and stepless.cap == 0.0
    free = replicas.free_squared_displacements(1.0, 0.01, 10, 3)
    assert free.escaped is None and free.cap is None and not free.censored.size
    assert same_bits(replicas.tree_sum([]), -0.0)
    assert replicas.tree_sum([1.0, 2.0, 3.0]) == (1.0 + (2.0 + 3.0))


def test_progress_bar_computes_in_pieces_with_the_same_bits(capsys):
    _, _, args = CASES["first_passage"]
    plain = replicas.first_passage_times(**args, seed=5)
    shown = replicas.first_passage_times(**args, seed=5, progress=True)
    np.testing.assert_array_equal(plain.values.view(np.uint64), shown.values.view(np.uint64))
    np.testing.assert_array_equal(plain.escaped, shown.escaped)
    assert "777" in capsys.readouterr().err


def test_refusals_and_the_module_working_afterwards(monkeypatch, panic_type):
    with pytest.raises(TypeError, match="not both"):
        replicas.first_passage_times(4.0, 1.0, 1.0, 1e-3, 100, 10, indices=[1, 2])
    with pytest.raises(TypeError, match="'replicas'"):
        replicas.free_squared_displacements(1.0, 0.01, 10)
    with pytest.raises(OverflowError, match="can't convert negative int to unsigned"):
        replicas.free_squared_displacements(1.0, 0.01, 10, -1)
    with pytest.raises(ValueError, match="non-negative"):
        replicas.free_squared_displacements(1.0, 0.01, 10, indices=[3, -1])
    with pytest.raises(TypeError, match="function must be one of"):
        replicas.range_sum(vesko.escape_path, 1.0)
    with pytest.raises(TypeError, match="argument 'dt'"):
        replicas.free_squared_displacements(1.0, "x", 10, 3)
    # a fatal error of a kernel is the module's own PanicException
    with pytest.raises(panic_type, match="sigma is finite and non-negative: BadVariance"):
        replicas.first_passage_times(4.0, 1.0, -1.0, 1e-3, 100, 50)
    with pytest.raises(panic_type, match="sigma is finite and non-negative: BadVariance"):
        replicas.range_sum(vesko.free_diffusion_deff, float("nan"), 0.01, 10, 20)

    monkeypatch.setenv("VESKO_MAX_BYTES", "8000")
    with pytest.raises(MemoryError) as refused:
        replicas.free_squared_displacements(1.0, 0.01, 10, 1001)
    message = str(refused.value)
    assert "1001 replicas needs 8008 bytes" in message and "VESKO_MAX_BYTES" in message
    assert "ranges" in message and "range_sum" in message
    assert len(replicas.free_squared_displacements(1.0, 0.01, 10, 1000)) == 1000
    with pytest.raises(MemoryError):
        replicas.first_passage_times(4.0, 1.0, 1.0, 1e-3, 10, 1000)  # a flag byte each as well
    monkeypatch.setenv("VESKO_MAX_BYTES", "63")
    with pytest.raises(
        panic_type, match=r"MemoryBudgetExceeded \{ what: \"host ensemble\", requested_bytes: 64, cap_bytes: 63 \}"
    ):
        replicas.chunk_plan(10)
    monkeypatch.delenv("VESKO_MAX_BYTES")

    _, mean_fn, args = CASES["first_passage"]
    sample = replicas.first_passage_times(**args, seed=1)
    assert same_bits(replicas.tree_sum(sample.values) / args["replicas"], mean_fn(**args, seed=1))


POOL_SCRIPT = textwrap.dedent(
    """
    import numpy as np, vesko
    from vesko_tools import _native, replicas
    from test_replicas_bits import CASES, module_mean_from_values
    assert _native.pool_identity()[1] == {threads}
    for name in sorted(CASES):
        sample_fn, mean_fn, args = CASES[name]
        for seed, first in ((0, 0), (77, 51)):
            part = dict(args, replicas=args["replicas"] - first)
            values = sample_fn(**part, seed=seed, first=first).values
            print(name, seed, first, values.tobytes().hex()[:64], np.uint64(values.view(np.uint64).sum()),
                  float(replicas.range_sum(mean_fn, **args, seed=seed, first=first, count=part["replicas"])).hex(),
                  float(mean_fn(**args, seed=seed)).hex(),
                  float(module_mean_from_values(name, sample_fn(**args, seed=seed).values, args)).hex())
    """
)


def test_the_same_bits_on_pools_of_one_two_and_three_threads():
    outputs = []
    for threads in (1, 2, 3):
        env = dict(os.environ, RAYON_NUM_THREADS=str(threads))
        env["PYTHONPATH"] = os.path.dirname(__file__) + os.pathsep + env.get("PYTHONPATH", "")
        run = subprocess.run(
            [sys.executable, "-c", POOL_SCRIPT.format(threads=threads)],
            env=env,
            check=False,
            capture_output=True,
            text=True,
            timeout=300,
        )
        assert run.returncode == 0, run.stderr
        outputs.append(run.stdout)
    assert outputs[0] == outputs[1] == outputs[2]
    for line in outputs[0].splitlines():
        *_, mean, from_values = line.split()
        assert mean == from_values


LAST = 2**64 - 1


def test_the_last_replica_is_reachable_by_range_and_by_index():
    args = (4.0, 1.0, 1.0, 1e-3, 100)
    by_range = replicas.first_passage_times(*args, 1, first=LAST)
    by_index = replicas.first_passage_times(*args, indices=[LAST])
    assert by_range.values.tobytes() == by_index.values.tobytes()
    assert by_range.indices.tolist() == [LAST]
    pair = replicas.first_passage_times(*args, 2, first=LAST - 1)
    assert pair.values.tobytes() == replicas.first_passage_times(*args, indices=[LAST - 1, LAST]).values.tobytes()
    total = replicas.range_sum(vesko.mean_residence_time, *args, 2, 0, first=LAST - 1, count=2)
    assert same_bits(total, replicas.tree_sum(pair.values))
    with pytest.raises(OverflowError, match="exceeds the largest replica index"):
        replicas.first_passage_times(*args, 2, first=LAST)
    with pytest.raises(OverflowError, match="exceeds the largest replica index"):
        replicas.range_sum(vesko.mean_residence_time, *args, 2, 0, first=LAST, count=2)


@pytest.mark.parametrize(
    "indices, expected",
    [
        ([5, 2**63], [5, 2**63]),
        ([LAST, 0, 7], [LAST, 0, 7]),
        ((np.uint64(3), np.int8(4), 2**63 + 1), [3, 4, 2**63 + 1]),
        (np.array([2**63, 1], dtype=object), [2**63, 1]),
        (range(3), [0, 1, 2]),
    ],
)
def test_indices_of_python_integers_up_to_the_last_replica(indices, expected):
    args = (4.0, 1.0, 1.0, 1e-3, 100)
    sample = replicas.first_passage_times(*args, indices=indices)
    assert sample.indices.dtype == np.uint64 and sample.indices.tolist() == expected
    one_by_one = [replicas.first_passage_times(*args, 1, first=k).values[0] for k in expected]
    assert sample.values.tobytes() == np.array(one_by_one).tobytes()


@pytest.mark.parametrize(
    "indices, error, message",
    [
        ([True, 2], TypeError, "indices must be integers, not bool"),
        ([1, np.True_], TypeError, "indices must be integers, not bool"),
        (np.array([True, False]), TypeError, "indices must be integers, not bool"),
        ([1.0, 2], TypeError, "indices must be integers, not float"),
        ([5, 2.0**63], TypeError, "indices must be integers, not float"),
        (np.array([1.0]), TypeError, "indices must be integers, not float64"),
        ([5, 2**64], ValueError, r"indices must be replica indices in \[0, 2\*\*64\)"),
        ([5, -1], ValueError, "indices must be non-negative replica indices"),
        ([[1, 2]], TypeError, "indices must be integers, not list"),
    ],
)
def test_indices_refused_as_types_and_ranges(indices, error, message):
    with pytest.raises(error, match=f"^{message}$"):
        replicas.first_passage_times(4.0, 1.0, 1.0, 1e-3, 100, indices=indices)


def test_panic_exception_is_exported_as_the_type_vesko_raises(panic_type):
    import vesko_tools

    assert vesko_tools.PanicException is panic_type and "PanicException" in vesko_tools.__all__
    # named before any fatal error has happened in the process, and caught by that name
    out = run_child(
        """
        import vesko_tools, vesko
        named = vesko_tools.PanicException
        try:
            vesko.free_diffusion_deff(float("nan"), 0.01, 10, 2)
        except vesko_tools.PanicException as error:
            print(type(error) is named, named.__module__, named.__name__, named.__bases__ == (BaseException,))
        """,
        ready=False,
    )
    assert out.split() == ["True", "pyo3_runtime", "PanicException", "True"]


def test_bulk_escape_counts_rebindings_along_each_trajectory():
    args = dict(barrier=2.0, r_b=1.0, r_out=2.0, d0=1.0, dt=1e-3)
    whole = replicas.bulk_escape_times(**args, max_steps=10**7, replicas=300, seed=4)
    assert whole.escaped.all() and whole.rebindings.dtype == np.uint64 and not whole.rebindings.flags.writeable
    assert whole.rebindings.max() > 0
    with pytest.raises(ValueError):
        whole.rebindings[0] = 1
    # the same replicas cut short: a prefix of each trajectory, so no more rebindings
    cut = replicas.bulk_escape_times(**args, max_steps=400, replicas=300, seed=4)
    assert np.all(cut.rebindings <= whole.rebindings)
    kept = cut.escaped
    np.testing.assert_array_equal(cut.values[kept], whole.values[kept])
    np.testing.assert_array_equal(cut.rebindings[kept], whole.rebindings[kept])
    np.testing.assert_array_equal(cut.values[~kept], cut.cap)
    # chosen replicas, pieces and single replicas carry the same counts and bits
    chosen = [299, 0, 17, 17]
    picked = replicas.bulk_escape_times(**args, max_steps=10**7, indices=chosen, seed=4)
    np.testing.assert_array_equal(picked.rebindings, whole.rebindings[chosen])
    shown = replicas.bulk_escape_times(**args, max_steps=10**7, replicas=300, seed=4, progress={"disable": True})
    np.testing.assert_array_equal(shown.rebindings, whole.rebindings)
    for k in (0, 17):
        one = replicas.range_sum(
            replicas.mean_bulk_escape_time, **args, max_steps=10**7, replicas=300, seed=4, first=k, count=1
        )
        assert same_bits(one, whole.values[k])
    assert len(replicas.bulk_escape_times(**args, max_steps=0, replicas=3).rebindings) == 3


def test_bulk_escape_refusals_match_the_other_samplers(monkeypatch, panic_type):
    args = (2.0, 1.0, 2.0, 1.0, 1e-3, 100)
    monkeypatch.setenv("VESKO_MAX_BYTES", "1700")
    with pytest.raises(MemoryError, match="a sample of 101 replicas needs 1717 bytes"):
        replicas.bulk_escape_times(*args, 101)
    assert len(replicas.bulk_escape_times(*args, 100)) == 100
    monkeypatch.delenv("VESKO_MAX_BYTES")
    with pytest.raises(panic_type, match="sigma is finite and non-negative: BadVariance"):
        replicas.mean_bulk_escape_time(2.0, 1.0, 2.0, -1.0, 1e-3, 100, 5)
    with pytest.raises(TypeError, match="argument 'max_steps'"):
        replicas.bulk_escape_times(2.0, 1.0, 2.0, 1.0, 1e-3, "x", 5)
    with pytest.raises(TypeError, match="argument 'r_out'"):
        replicas.mean_bulk_escape_time(2.0, 1.0, "x", 1.0, 1e-3, 100, 5)
    with pytest.raises(OverflowError, match="can't convert negative int to unsigned"):
        replicas.mean_bulk_escape_time(*args, -1)
