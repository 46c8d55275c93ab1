"""Ensembles and sweeps on a real two-process Dask cluster give the bits of the
direct calls; sweeps resume from their Parquet file."""

import os
import signal
import subprocess
import sys
import textwrap
import time
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, fields
from typing import NamedTuple

import numpy as np
import pytest

import vesko

cluster = pytest.importorskip("vesko_tools.cluster")
distributed = pytest.importorskip("distributed")
pd = pytest.importorskip("pandas")
pytest.importorskip("pyarrow")
from _childproc import interrupted_call

from vesko_tools import _distributed, _native, replicas, stats

LATTICE = vesko.cubic_lattice(6.0, 3)

# The four means with small ensembles (arguments by name, as the module takes them).
MEANS = {
    "residence": (vesko.mean_residence_time, dict(barrier=4.0, r_b=1.0, d0=1.0, dt=1e-3, max_steps=600, replicas=777)),
    "egress": (
        vesko.tauramd_egress_time,
        dict(barrier=4.0, r_b=1.0, d0=1.0, dt=1e-3, accel=3.0, reorient_steps=25, max_steps=500, replicas=515),
    ),
    "free": (vesko.free_diffusion_deff, dict(d0=1.0, dt=0.01, steps=40, replicas=1001)),
    "bulk_escape": (
        replicas.mean_bulk_escape_time,
        dict(barrier=3.0, r_b=1.0, r_out=1.6, d0=1.0, dt=1e-3, max_steps=900, replicas=613),
    ),
    "crowded": (
        vesko.crowded_diffusion_deff,
        dict(d0=1.0, dt=0.01, steps=30, replicas=301, box_l=6.0, crowders=LATTICE, sigma=1.0, eps=1.0),
    ),
}

SWEEP_FIXED = dict(d0=1.0, dt=1e-3, max_steps=2000, replicas=64)
SWEEP_GRID = {"barrier": [1.0, 2.5, 4.0], "r_b": [0.8, 1.2]}


def same_bits(a, b):
    return np.float64(a).tobytes() == np.float64(b).tobytes()


def _alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    try:  # a zombie is gone for our purposes
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


@pytest.fixture(scope="module")
def client():
    """One LocalCluster of two worker processes for the whole module; its
    processes must all be gone when it closes."""
    with cluster.local_cluster(2) as local, distributed.Client(local) as dask_client:
        pids = list(dask_client.run(os.getpid).values())
        yield dask_client
    deadline = time.monotonic() + 10
    while any(_alive(pid) for pid in pids) and time.monotonic() < deadline:
        time.sleep(0.1)
    assert not [pid for pid in pids if _alive(pid)], "worker processes left behind"


def _worker_settings():
    from vesko_tools import _native

    return os.environ.get("RAYON_NUM_THREADS"), _native.pool_identity()[1]


def test_local_cluster_shares_the_cores_between_its_workers(client):
    assert sorted(client.nthreads().values()) == [1, 1]
    import dask.system

    share = max(1, int(dask.system.CPU_COUNT) // 2)
    assert set(client.run(_worker_settings).values()) == {(str(share), share)}
    with pytest.raises(ValueError, match="n_workers must be a positive integer, not 0"):
        cluster.local_cluster(0)


@pytest.mark.parametrize("name", sorted(MEANS))
def test_ensemble_mean_on_the_cluster_is_the_direct_call_bit_for_bit(client, name):
    function, args = MEANS[name]
    expected = function(**args, seed=11)
    for tasks in (None, 1, 3, 8):
        got = cluster.ensemble_mean(function, **args, seed=11, executor=client, tasks=tasks)
        assert same_bits(got, expected), (tasks, got, expected)
    # positional arguments, threads and this process cut the same tree
    positional = tuple(args.values()) + (11,)
    with ThreadPoolExecutor(2) as threads:
        assert same_bits(
            cluster.ensemble_mean(function, *positional, executor=threads, tasks=5, progress=True), expected
        )
    assert same_bits(cluster.ensemble_mean(function, *positional, tasks=5000), expected)
    assert same_bits(cluster.ensemble_mean(function, *positional), expected)


@pytest.mark.parametrize("max_bytes", ["64", " 1024 ", "4096"])
def test_crowded_chunks_come_from_the_callers_budget(client, monkeypatch, max_bytes):
    # The workers never see this setting: the chunk plan is made here.
    function, args = MEANS["crowded"]
    monkeypatch.setenv("VESKO_MAX_BYTES", max_bytes)
    expected = function(**args, seed=5)
    for tasks in (1, 2, 7, 64):
        got = cluster.ensemble_mean(function, **args, seed=5, executor=client, tasks=tasks)
        assert same_bits(got, expected), (max_bytes, tasks, got, expected)


def _failure(call):
    try:
        call()
    except BaseException as error:  # noqa: BLE001 - the module's fatal errors are BaseExceptions
        return type(error), str(error)
    raise AssertionError("expected a failure")


def test_failures_are_those_of_the_direct_call_and_the_cluster_keeps_working(client, monkeypatch, panic_type):
    nan_noise = dict(d0=float("nan"), dt=0.01, steps=10, replicas=40)
    direct = _failure(lambda: vesko.free_diffusion_deff(**nan_noise))
    assert direct[0] is panic_type
    assert _failure(lambda: cluster.ensemble_mean(vesko.free_diffusion_deff, **nan_noise, executor=client)) == direct
    with ThreadPoolExecutor(2) as threads:
        assert (
            _failure(lambda: cluster.ensemble_mean(vesko.free_diffusion_deff, **nan_noise, executor=threads)) == direct
        )

    # refusals of the arguments are raised here, before any work goes out
    bad = dict(MEANS["residence"][1], barrier="high")
    assert _failure(lambda: cluster.ensemble_mean(vesko.mean_residence_time, **bad, executor=client)) == _failure(
        lambda: vesko.mean_residence_time(**bad)
    )
    function, args = MEANS["crowded"]
    monkeypatch.setenv("VESKO_MAX_BYTES", "63")
    assert _failure(lambda: cluster.ensemble_mean(function, **args, executor=client)) == _failure(
        lambda: function(**args)
    )
    monkeypatch.delenv("VESKO_MAX_BYTES")
    with pytest.raises(ValueError, match="tasks must be a positive integer, not 0"):
        cluster.ensemble_mean(vesko.free_diffusion_deff, 1.0, 0.01, 10, 4, tasks=0)
    with pytest.raises(TypeError, match="function must be one of"):
        cluster.ensemble_mean(vesko.binding_free_energy, 1.0, 6.0)
    with pytest.raises(TypeError, match="executor must be a distributed.Client"):
        cluster.ensemble_mean(vesko.free_diffusion_deff, 1.0, 0.01, 10, 4, executor="local")

    function, args = MEANS["free"]
    assert same_bits(cluster.ensemble_mean(function, **args, executor=client), function(**args))


@pytest.mark.parametrize("name", ["free", "crowded"])
@pytest.mark.parametrize("replica_count", [0, 1, 2])
def test_tiny_ensembles(client, name, replica_count):
    function, args = MEANS[name]
    args = dict(args, replicas=replica_count)
    got = cluster.ensemble_mean(function, **args, executor=client, tasks=4)
    assert same_bits(got, function(**args))


def test_pieces_of_the_tree_add_up_to_the_tree_sum():
    rng = np.random.default_rng(0)
    for n in [0, 1, 2, 3, 5, 8, 13, 100, 1023, 4097]:
        values = rng.standard_normal(n) * 10.0 ** rng.integers(-8, 8, n)
        expected = replicas.tree_sum(values)
        for tasks in [1, 2, 3, 5, 7, 16, 33, 10000]:
            leaves = _native.tree_pieces(0, n, tasks)
            assert len(leaves) <= tasks and sum(length for _, length in leaves) == n
            sums = [replicas.tree_sum(values[s : s + k]) for s, k in leaves]
            assert same_bits(_native.combine_pieces(n, tasks, sums), expected), (n, tasks)
    lengths = [4, 4, 4, 4, 4, 1]
    for groups in range(1, len(lengths) + 1):
        sizes = _distributed._group_consecutive(lengths, groups)
        assert len(sizes) == groups and min(sizes) >= 1 and sum(sizes) == len(lengths)


def _direct_sweep_values(grid, seed):
    frame = []
    for barrier in grid["barrier"]:
        for r_b in grid["r_b"]:
            point = {"barrier": barrier, "r_b": r_b}
            point_seed = cluster.point_seed(vesko.mean_residence_time, point, seed)
            frame.append((barrier, r_b, point_seed, vesko.mean_residence_time(**SWEEP_FIXED, **point, seed=point_seed)))
    return frame


def test_the_sweep_table_is_the_same_serially_on_threads_and_on_the_cluster(client):
    serial = cluster.run_grid(vesko.mean_residence_time, SWEEP_GRID, fixed=SWEEP_FIXED, seed=3)
    assert list(serial.columns) == ["barrier", "r_b", "seed", "value"]
    assert serial.dtypes.to_dict() == {
        "barrier": np.dtype("float64"),
        "r_b": np.dtype("float64"),
        "seed": np.dtype("uint64"),
        "value": np.dtype("float64"),
    }
    expected = _direct_sweep_values(SWEEP_GRID, 3)
    assert [tuple(row) for row in serial.itertuples(index=False)] == expected
    with ThreadPoolExecutor(2) as threads:
        on_threads = cluster.run_grid(
            vesko.mean_residence_time, SWEEP_GRID, fixed=SWEEP_FIXED, seed=3, executor=threads
        )
    on_cluster = cluster.run_grid(
        vesko.mean_residence_time, SWEEP_GRID, fixed=SWEEP_FIXED, seed=3, executor=client, progress=True
    )
    for other in (on_threads, on_cluster):
        pd.testing.assert_frame_equal(other, serial, check_exact=True)


def test_point_seeds_depend_only_on_the_point_and_the_sweep_seed():
    function = vesko.mean_residence_time
    seed = cluster.point_seed(function, {"barrier": 2.5, "r_b": 0.8}, 3)
    assert seed == cluster.point_seed(function, {"r_b": np.float64(0.8), "barrier": 2.5}, 3)
    # the same point in a reordered, smaller grid keeps its seed
    small = cluster.run_grid(function, {"r_b": [0.8], "barrier": [2.5]}, fixed=SWEEP_FIXED, seed=3)
    assert int(small["seed"][0]) == seed
    assert seed != cluster.point_seed(function, {"barrier": 2.5, "r_b": 0.8}, 4)
    assert seed != cluster.point_seed(vesko.tauramd_egress_time, {"barrier": 2.5, "r_b": 0.8}, 3)
    assert seed != cluster.point_seed(function, {"barrier": 2.5, "r_b": 0.9}, 3)
    # a fixed value, recomputed in a fresh interpreter with another hash salt
    code = "import vesko; from vesko_tools import cluster; print(cluster.point_seed(vesko.mean_residence_time, {'barrier': 2.5, 'r_b': 0.8}, 3))"
    env = dict(os.environ, PYTHONHASHSEED="12345")
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=120, check=True)
    assert int(out.stdout) == seed


class Counting:
    """The residence mean, counting its calls (serial sweeps only)."""

    def __init__(self):
        self.calls = 0
        self.__module__ = "vesko"
        self.__qualname__ = "mean_residence_time"

    def __call__(self, **kwargs):
        self.calls += 1
        return vesko.mean_residence_time(**kwargs)


def test_a_sweep_resumes_from_a_partial_parquet_file(client, tmp_path):
    out = tmp_path / "sweep.parquet"
    fresh = cluster.run_grid(vesko.mean_residence_time, SWEEP_GRID, fixed=SWEEP_FIXED, seed=3)
    part = dict(SWEEP_GRID, barrier=[4.0, 2.5])
    cluster.run_grid(vesko.mean_residence_time, part, fixed=SWEEP_FIXED, seed=3, out=out)
    assert len(pd.read_parquet(out)) == 4
    resumed = cluster.run_grid(
        vesko.mean_residence_time, SWEEP_GRID, fixed=SWEEP_FIXED, seed=3, out=out, executor=client
    )
    pd.testing.assert_frame_equal(resumed, fresh, check_exact=True)
    # everything is saved now: a serial rerun calls nothing and reads it all back
    counting = Counting()
    again = cluster.run_grid(counting, SWEEP_GRID, fixed=SWEEP_FIXED, seed=3, out=out)
    assert counting.calls == 0
    pd.testing.assert_frame_equal(again, fresh, check_exact=True)
    saved = pd.read_parquet(out)
    assert len(saved) == 6 and saved["seed"].dtype == np.uint64
    assert [p for p in os.listdir(tmp_path)] == ["sweep.parquet"]


def test_a_killed_sweep_leaves_a_whole_file_and_resumes(tmp_path):
    out = tmp_path / "killed.parquet"
    script = textwrap.dedent(
        f"""
        import os, signal, vesko
        from vesko_tools import _sweeps, cluster
        _sweeps._SAVE_INTERVAL = 0.0
        calls = 0
        def mean_residence_time(**kwargs):
            global calls
            calls += 1
            if calls == 4:
                os.kill(os.getpid(), signal.SIGKILL)
            return vesko.mean_residence_time(**kwargs)
        mean_residence_time.__module__ = "vesko"
        cluster.run_grid(mean_residence_time, {SWEEP_GRID!r}, fixed={SWEEP_FIXED!r}, seed=3, out={str(out)!r})
        """
    )
    child = subprocess.run([sys.executable, "-c", script], capture_output=True, timeout=120, check=False)
    assert child.returncode == -signal.SIGKILL, child.stderr.decode()
    saved = pd.read_parquet(out)
    assert len(saved) == 3
    counting = Counting()
    resumed = cluster.run_grid(counting, SWEEP_GRID, fixed=SWEEP_FIXED, seed=3, out=out)
    assert counting.calls == 3
    fresh = cluster.run_grid(vesko.mean_residence_time, SWEEP_GRID, fixed=SWEEP_FIXED, seed=3)
    pd.testing.assert_frame_equal(resumed, fresh, check_exact=True)


# Computed here, where a vesko call holds the interpreter lock. (A process
# pool is left out: against the release wheel, a pool started right after the
# previous case's killed sweep sometimes delivered its fast points only after
# two minutes, which this test cannot tell from a late write.)
@pytest.mark.parametrize("pool", [None])
def test_finished_points_are_on_disk_within_a_second_whatever_the_others_do(tmp_path, pool):
    # Two fast points and one that runs for minutes at 20 kT (holding the interpreter
    # lock, in this process without a pool): the fast rows must be saved long
    # before it ends. The child is killed 3 s after the fast points finish (a
    # second late at most, with room for a busy machine).
    out = tmp_path / "slow.parquet"
    executor = "None" if pool is None else "ProcessPoolExecutor(2)"
    script = textwrap.dedent(
        f"""
        from concurrent.futures import ProcessPoolExecutor
        import vesko
        from vesko_tools import cluster
        def mean_residence_time(barrier, **kwargs):
            value = vesko.mean_residence_time(barrier=barrier, **kwargs)
            print("finished", barrier, flush=True)
            return value
        if __name__ == "__main__":
            fixed = dict(r_b=1.0, d0=1.0, dt=1e-3, max_steps=10**9, replicas=64)
            cluster.run_grid(mean_residence_time, {{"barrier": [1.0, 1.5, 20.0]}}, fixed=fixed, seed=3,
                             out={str(out)!r}, executor={executor})
        """
    )
    (tmp_path / "sweep_child.py").write_text(script)
    child = subprocess.Popen(
        [sys.executable, str(tmp_path / "sweep_child.py")],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        start_new_session=True,  # its pool processes too are killed below
    )
    try:
        deadline = time.monotonic() + 120
        finished = 0
        while finished < 2:
            line = child.stdout.readline()
            assert line and time.monotonic() < deadline, child.stderr.read()
            finished += line.startswith("finished")
        time.sleep(3.0)
        assert child.poll() is None, "the slow point ended early"
    finally:
        os.killpg(child.pid, signal.SIGKILL)
        child.communicate()
    saved = pd.read_parquet(out)
    assert sorted(saved["barrier"]) == [1.0, 1.5]
    assert [p for p in os.listdir(tmp_path) if p.endswith(".tmp")] == []


def test_an_interrupted_sweep_saves_what_it_finished(tmp_path):
    out = tmp_path / "interrupted.parquet"

    class Interrupting(Counting):
        def __call__(self, **kwargs):
            if self.calls == 2:
                raise KeyboardInterrupt
            return super().__call__(**kwargs)

    with pytest.raises(KeyboardInterrupt):
        cluster.run_grid(Interrupting(), SWEEP_GRID, fixed=SWEEP_FIXED, seed=3, out=out)
    assert len(pd.read_parquet(out)) == 2


def _flip_bits(path, rows, bit=20, column="value"):
    """Rewrites a sweep's file, metadata and all, with one bit of the value of
    each of ``rows`` flipped: damage that Parquet itself cannot see."""
    import pyarrow as pa
    import pyarrow.parquet as pq

    table = pq.read_table(path)
    values = table.column(column).to_numpy().copy()
    values.view(np.uint64)[rows] ^= np.uint64(1 << bit)
    table = table.set_column(table.column_names.index(column), column, pa.array(values))
    pq.write_table(table, path)


def test_resuming_refuses_a_damaged_value_naming_the_file_and_the_first_bad_point(tmp_path):
    out = tmp_path / "sweep.parquet"
    cluster.run_grid(vesko.mean_residence_time, SWEEP_GRID, fixed=SWEEP_FIXED, seed=3, out=out)
    _flip_bits(out, [3, 5])
    damaged = out.read_bytes()
    message = (
        f"out={str(out)!r} is damaged: the row of point barrier=2.5, r_b=1.2 (row 3) "
        "does not match its checksum; remove the file to start afresh"
    )
    counting = Counting()
    with pytest.raises(ValueError) as refused:
        cluster.run_grid(counting, SWEEP_GRID, fixed=SWEEP_FIXED, seed=3, out=out)
    assert str(refused.value) == message
    assert counting.calls == 0 and out.read_bytes() == damaged
    # the same bit flipped back is accepted again, and nothing is recomputed
    _flip_bits(out, [3, 5])
    resumed = cluster.run_grid(counting, SWEEP_GRID, fixed=SWEEP_FIXED, seed=3, out=out)
    assert counting.calls == 0
    fresh = cluster.run_grid(vesko.mean_residence_time, SWEEP_GRID, fixed=SWEEP_FIXED, seed=3)
    pd.testing.assert_frame_equal(resumed, fresh, check_exact=True)
    # a file whose checksums are gone is refused too
    import pyarrow.parquet as pq

    table = pq.read_table(out)
    metadata = {k: v for k, v in table.schema.metadata.items() if not k.endswith(b".checksums")}
    pq.write_table(table.replace_schema_metadata(metadata), out)
    with pytest.raises(ValueError) as refused:
        cluster.run_grid(counting, SWEEP_GRID, fixed=SWEEP_FIXED, seed=3, out=out)
    assert str(refused.value) == f"out={str(out)!r} holds 6 rows but checksums for 0: remove it to start afresh"


def test_temporary_files_of_killed_writers_are_removed(tmp_path):
    out = tmp_path / "sweep.parquet"
    gone = subprocess.run([sys.executable, "-c", "import os; print(os.getpid())"], capture_output=True, text=True)
    living = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(60)"])
    try:
        names = {
            "gone": f".sweep.parquet.{int(gone.stdout)}.tmp",
            "this": f".sweep.parquet.{os.getpid()}.tmp",  # an id reused by this process
            "living": f".sweep.parquet.{living.pid}.tmp",
            "other": ".other.parquet.1.tmp",
        }
        for name in names.values():
            (tmp_path / name).write_bytes(b"PAR1 torn")
        cluster.run_grid(vesko.mean_residence_time, {"barrier": [1.0], "r_b": [1.0]}, fixed=SWEEP_FIXED, out=out)
        assert sorted(os.listdir(tmp_path)) == sorted([names["living"], names["other"], "sweep.parquet"])
    finally:
        living.kill()
        living.wait()


def test_a_file_of_another_sweep_is_refused(tmp_path):
    out = tmp_path / "sweep.parquet"
    small = {"barrier": [1.0], "r_b": [1.0]}
    cluster.run_grid(vesko.mean_residence_time, small, fixed=SWEEP_FIXED, seed=3, out=out)
    before = out.read_bytes()
    others = {
        "function": dict(function=vesko.tauramd_egress_time),
        "fixed": dict(fixed=dict(SWEEP_FIXED, replicas=65)),
        "seed": dict(seed=4),
        "parameters": dict(
            grid={"barrier": [1.0], "d0": [1.0]},
            fixed={k: v for k, v in SWEEP_FIXED.items() if k != "d0"} | {"r_b": 1.0},
        ),
    }
    for field, change in others.items():
        call = dict(function=vesko.mean_residence_time, grid=small, fixed=SWEEP_FIXED, seed=3) | change
        with pytest.raises(ValueError, match=f"holds a sweep with another [a-z, ]*{field}"):
            cluster.run_grid(call.pop("function"), call.pop("grid"), **call, out=out)
    assert out.read_bytes() == before

    pd.DataFrame({"x": [1.0]}).to_parquet(tmp_path / "foreign.parquet")
    with pytest.raises(ValueError, match="was not written by run_grid"):
        cluster.run_grid(vesko.mean_residence_time, small, fixed=SWEEP_FIXED, out=tmp_path / "foreign.parquet")
    with pytest.raises(ValueError, match="'seed' cannot be swept or fixed"):
        cluster.run_grid(vesko.mean_residence_time, {"seed": [1, 2]}, fixed=SWEEP_FIXED)
    with pytest.raises(ValueError, match="arguments both swept and fixed: replicas"):
        cluster.run_grid(vesko.mean_residence_time, {"replicas": [1, 2]}, fixed=SWEEP_FIXED)


def test_a_sweep_of_a_companion_mean_on_the_cluster(client):
    fixed = dict(r_b=1.0, r_out=1.5, d0=1.0, dt=1e-3, max_steps=2000, replicas=64)
    grid = {"barrier": [1.0, 2.0]}
    table = cluster.run_grid(replicas.mean_bulk_escape_time, grid, fixed=fixed, seed=3, executor=client)
    for barrier, seed, value in table.itertuples(index=False):
        point_seed = cluster.point_seed(replicas.mean_bulk_escape_time, {"barrier": barrier}, 3)
        assert seed == point_seed
        assert same_bits(value, replicas.mean_bulk_escape_time(barrier=barrier, **fixed, seed=point_seed))


def residence(barrier, r_b, seed):
    """A sweep function that keeps the interval: a ResidenceTime per point."""
    sample = replicas.first_passage_times(barrier, r_b, 1.0, 1e-3, 3000, 60, seed=seed)
    return stats.residence_time(sample, seed=seed, n_boot=50)


def same_value(a, b):
    if a is None or (isinstance(a, float) and np.isnan(a)):
        return b is None or (isinstance(b, float) and np.isnan(b))
    return type(a)(b) == a and np.float64(a).tobytes() == np.float64(b).tobytes()


def test_a_dataclass_result_is_kept_as_one_column_per_field_and_resumes(tmp_path):
    grid = {"barrier": [0.5, 3.0, 6.0], "r_b": [1.0]}
    table = cluster.run_grid(residence, grid)
    names = [field.name for field in fields(stats.ResidenceTime)]
    assert list(table.columns) == ["barrier", "r_b", "seed", *names]
    for row in table.itertuples(index=False):
        direct = residence(row.barrier, row.r_b, int(row.seed))
        for name in names:
            assert same_value(getattr(direct, name), getattr(row, name)), (row.barrier, name)
    # the same table in another order of work, and resumed from a partial file
    with ThreadPoolExecutor(2) as threads:
        pd.testing.assert_frame_equal(cluster.run_grid(residence, grid, executor=threads), table, check_exact=True)
    out = tmp_path / "residence.parquet"
    cluster.run_grid(residence, dict(grid, barrier=[6.0, 0.5]), out=out)
    pd.testing.assert_frame_equal(cluster.run_grid(residence, grid, out=out), table, check_exact=True)
    pd.testing.assert_frame_equal(cluster.run_grid(residence, grid, out=out), table, check_exact=True)
    _flip_bits(out, [2], column="high")
    with pytest.raises(ValueError, match=r"the row of point barrier=6\.0, r_b=1\.0 \(row 2\) does not match"):
        cluster.run_grid(residence, grid, out=out)


class Bounds(NamedTuple):
    low: float
    high: float


@dataclass(frozen=True)
class Summary:
    value: float
    count: int
    label: str
    ok: bool
    bounds: Bounds
    extra: float | None


def summary(barrier, seed):
    return Summary(barrier / 2, int(barrier * 10), f"b{barrier}", barrier > 1, Bounds(barrier - 1, barrier + 1), None)


def summary_mapping(barrier, seed):
    return {
        "value": barrier / 2,
        "bounds": {"low": barrier - 1, "high": barrier + 1},
        "extra": barrier if barrier > 1 else None,
    }


@pytest.mark.parametrize(
    "function, columns",
    [
        (summary, ["value", "count", "label", "ok", "bounds.low", "bounds.high", "extra"]),
        (summary_mapping, ["value", "bounds.low", "bounds.high", "extra"]),
    ],
)
def test_named_tuples_mappings_and_nested_fields_keep_their_kinds_through_the_file(tmp_path, function, columns):
    grid = {"barrier": [0.5, 1.5, 2.5]}
    table = cluster.run_grid(function, grid)
    assert list(table.columns) == ["barrier", "seed", *columns]
    out = tmp_path / "summary.parquet"
    cluster.run_grid(function, {"barrier": [1.5]}, out=out)
    resumed = cluster.run_grid(function, grid, out=out)
    pd.testing.assert_frame_equal(resumed, table, check_exact=True)
    pd.testing.assert_frame_equal(pd.read_parquet(out), table, check_exact=True)
    assert table["bounds.high"].tolist() == [1.5, 2.5, 3.5]
    if function is summary:
        assert table.dtypes[["count", "ok", "extra"]].tolist() == [
            np.dtype("int64"),
            np.dtype("bool"),
            np.dtype("float64"),
        ]
        assert table["label"].tolist() == ["b0.5", "b1.5", "b2.5"]


class Returning:
    """A sweep function over ``barrier`` that returns ``results[barrier]``,
    counting its calls."""

    def __init__(self, results):
        self.results = results
        self.calls = 0
        self.__module__ = "tests"
        self.__qualname__ = "returning"

    def __call__(self, barrier, seed):
        self.calls += 1
        return self.results[barrier]


STORABLE = (
    "it stores a number, a string, a bool or None (as the column 'value'), or a dataclass, named tuple "
    "or mapping with string keys of those, nested or not (one column per field, nested names joined by '.')"
)


@pytest.mark.parametrize(
    "results, error, message",
    [
        ([[1.0]], TypeError, f"run_grid cannot store the result at point barrier=0: it is of type list; {STORABLE}"),
        (
            [1.0, 2j],
            TypeError,
            f"run_grid cannot store the result at point barrier=1: it is of type complex; {STORABLE}",
        ),
        (
            [{"low": 1.0, "high": [2.0]}],
            TypeError,
            f"run_grid cannot store the result at point barrier=0: its field 'high' is of type list; {STORABLE}",
        ),
        (
            [{"a": {1: 2.0}}],
            TypeError,
            f"run_grid cannot store the result at point barrier=0: its field 1 is not named by a string; {STORABLE}",
        ),
        (
            [{}],
            TypeError,
            f"run_grid cannot store the result at point barrier=0: it is a dict without fields; {STORABLE}",
        ),
        (
            [{"a": 2**64}],
            TypeError,
            f"run_grid cannot store the result at point barrier=0: its field 'a' is an integer beyond 64 bits; {STORABLE}",
        ),
        (
            [{"barrier": 1.0}],
            ValueError,
            "run_grid cannot store the result at point barrier=0: its field 'barrier' would share its column "
            "with the swept argument 'barrier'",
        ),
        (
            [{"seed": 1}],
            ValueError,
            "run_grid cannot store the result at point barrier=0: its field 'seed' would share its column with the seed",
        ),
        (
            [1.0, {"value": 1.0}],
            ValueError,
            "run_grid cannot store the result at point barrier=1: it has the fields value where the sweep's other "
            "results have a plain value",
        ),
        (
            [{"a": 1.0, "b": 2.0}, {"b": 1.0, "a": 2.0}],
            ValueError,
            "run_grid cannot store the result at point barrier=1: it has the fields b, a where the sweep's other "
            "results have the fields a, b",
        ),
        (
            [{"a": 1.0}, {"a": None}, {"a": "x"}],
            TypeError,
            "run_grid cannot store the result at point barrier=2: its field 'a' is a string where earlier results "
            "gave a number",
        ),
        (
            [1.0, True],
            TypeError,
            "run_grid cannot store the result at point barrier=1: it is a bool where earlier results gave a number",
        ),
    ],
)
def test_a_result_that_cannot_be_stored_is_refused_at_the_first_point_that_gives_it(tmp_path, results, error, message):
    function = Returning(dict(enumerate(results + [0.0] * 3)))
    out = tmp_path / "refused.parquet"
    with pytest.raises(error) as refused:
        cluster.run_grid(function, {"barrier": list(range(len(results) + 3))}, out=out)
    assert str(refused.value) == message
    assert function.calls == len(results)  # nothing after the first bad point
    assert len(pd.read_parquet(out)) == len(results) - 1  # the good ones before it are kept
    with pytest.raises(error):  # with or without a file
        cluster.run_grid(Returning(function.results), {"barrier": list(range(len(results) + 3))})


@pytest.mark.parametrize(
    "results",
    [[1, 2.5, None], [None, 2, 3.5], [{"a": None, "b": 1}, {"a": 2.0, "b": 2.5}, {"a": None, "b": 3}]],
)
def test_columns_whose_type_changes_between_saves_resume(tmp_path, results):
    # Each row is saved before the next point starts, and a later point can
    # change a column's type (integers, then floats): the file still checks.
    out = tmp_path / "changing.parquet"
    grid = {"barrier": list(range(len(results)))}
    table = cluster.run_grid(Returning(dict(enumerate(results))), grid, out=out)
    again = Returning({})
    pd.testing.assert_frame_equal(cluster.run_grid(again, grid, out=out), table, check_exact=True)
    assert again.calls == 0


def test_a_file_of_plain_values_refuses_results_with_fields(tmp_path):
    out = tmp_path / "plain.parquet"
    cluster.run_grid(Returning({0: 1.0}), {"barrier": [0]}, out=out)
    with pytest.raises(
        ValueError, match="barrier=1: it has the fields value where the sweep's other results have a plain value"
    ):
        cluster.run_grid(Returning({1: {"value": 1.0}}), {"barrier": [0, 1]}, out=out)


# A cluster in the child; afterwards() times the next call on it.
CLUSTER_AFTERWARDS = """
import distributed
from vesko_tools import cluster
local = cluster.local_cluster(2)
client = distributed.Client(local)
quick = (vesko.free_diffusion_deff, 1.0, 0.01, 10, 40)

def afterwards():
    started = time.monotonic()
    same = cluster.ensemble_mean(*quick, executor=client, tasks=4) == quick[0](*quick[1:])
    took = time.monotonic() - started
    client.close()
    local.close()
    return [str(same), str(took)]
"""

ENDLESS = dict(r_b=1.0, d0=1.0, dt=1e-3, max_steps=10**10, replicas=64)


@pytest.mark.parametrize(
    "call",
    [
        f"cluster.ensemble_mean(vesko.mean_residence_time, barrier=25.0, **{ENDLESS!r}, executor=client, tasks=6)",
        f"cluster.run_grid(vesko.mean_residence_time, {{'barrier': [25.0, 26.0, 27.0]}}, fixed={ENDLESS!r}, "
        "executor=client)",
    ],
    ids=["ensemble_mean", "run_grid"],
)
def test_ctrl_c_on_a_cluster_stops_the_running_calls_so_that_the_next_starts_at_once(call):
    # The interrupted pieces would run for hours; without stopping them the
    # next call would wait for them, and the child would hang.
    setup = "cluster.ensemble_mean(*quick, executor=client, tasks=4)  # workers warm"
    same, took = interrupted_call(call, prelude=CLUSTER_AFTERWARDS, setup=setup, within=20.0, timeout=120)
    assert same == "True"
    assert float(took) < 5.0
