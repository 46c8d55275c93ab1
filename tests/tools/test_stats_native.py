"""The native resampling and KS test of vesko_tools.stats: against independent
slow computations, the same bits on any pool, the adaptive tail window, and
memory within the cap."""

import math
import os
import warnings

import pytest

np = pytest.importorskip("numpy")
pytest.importorskip("scipy")

from _childproc import run_child  # noqa: E402

from vesko_tools import _native, stats  # noqa: E402
from vesko_tools.stats._survival import grouped, koff_from_parts, tail_parts  # noqa: E402


def censored_sample(n, censored, seed, step=0.01):
    """Lag + exponential times rounded to a time step, cut at a cap leaving
    the fraction `censored` bound."""
    rng = np.random.default_rng(seed)
    times = np.round((0.2 + rng.exponential(1.0, n)) / step) * step
    cap = round((0.2 + math.log(1.0 / censored)) / step) * step
    escaped = times < cap
    return np.minimum(times, cap), escaped, cap


@pytest.mark.parametrize("n, censored, seed", [(12, 0.3, 1), (60, 0.5, 2), (400, 0.6, 3), (2000, 0.05, 4)])
def test_each_resample_is_the_statistic_of_its_counts(n, censored, seed):
    """The native off-rate of resample b equals the per-replica estimate (one
    escape at a time, as the original pairs bootstrap computed it) of the
    sample its counts describe."""
    times, escaped, cap = censored_sample(n, censored, seed)
    groups = grouped(times, escaped)
    start = 2.0 * cap / 3.0
    rates = np.frombuffer(_native.resample_off_rates(*groups.raw, cap, start, 7, 0, 40), dtype=np.float64)
    means = np.frombuffer(_native.resample_means(*groups.raw, 7, 0, 40), dtype=np.float64)
    for b in range(40):
        counts = np.frombuffer(_native.resample_counts(*groups.raw, 7, b), dtype=np.uint64).astype(np.int64)
        assert int(counts.sum()) == n
        resample_times = np.repeat(groups.time, counts)
        resample_escaped = np.repeat(groups.escaped, counts).astype(np.float64)
        parts = tail_parts(resample_times, resample_escaped, cap)
        assert rates[b] == pytest.approx(float(koff_from_parts(parts)), rel=1e-12)
        assert means[b] == pytest.approx(float(np.mean(resample_times)), rel=1e-13)


def test_counts_are_multinomial():
    """Over many resamples each group's count has the multinomial mean and
    variance (the binomial path: 3 groups of 10^4)."""
    groups = grouped(np.repeat([1.0, 2.0, 3.0], [5000, 3000, 2000]), np.ones(10000, dtype=bool))
    draws = np.array(
        [np.frombuffer(_native.resample_counts(*groups.raw, 1, b), dtype=np.uint64) for b in range(3000)], dtype=float
    )
    p = np.array([0.5, 0.3, 0.2])
    np.testing.assert_allclose(draws.mean(axis=0), 10000 * p, rtol=0.003)
    np.testing.assert_allclose(draws.var(axis=0), 10000 * p * (1 - p), rtol=0.1)


def test_intervals_are_the_same_bits_on_any_pool_size():
    script = """
        import numpy as np
        from vesko_tools import stats
        rng = np.random.default_rng(5)
        times = np.round(rng.exponential(1.0, 3000), 2)
        cap = 1.2
        print(repr(stats.residence_time(np.minimum(times, cap), times < cap, cap, seed=3, n_boot=700)))
        print(repr(stats.residence_time(times, seed=3, n_boot=700)))
        print(repr(stats.ks_exponential(times + rng.random(3000) * 1e-3, seed=2, n_mc=300)))
    """
    outputs = {
        threads: run_child(script, ready=False, env=dict(os.environ, RAYON_NUM_THREADS=threads))
        for threads in ("1", "2", "3")
    }
    assert outputs["1"] == outputs["2"] == outputs["3"]
    assert outputs["1"].count("ResidenceTime(") == 2


def test_a_small_memory_cap_changes_no_value():
    """Under a cap too small for the workers' buffers the resamples run on the
    calling thread and the KS draws in constant memory, with the same bits."""
    script = """
        import numpy as np
        from vesko_tools import stats
        t = np.round(np.random.default_rng(1).exponential(1.0, 5000), 2)
        print(repr(stats.residence_time(np.minimum(t, 1.5), t < 1.5, 1.5, n_boot=300)))
        print(repr(stats.ks_exponential(t + np.random.default_rng(2).random(5000) * 1e-3, n_mc=200)))
    """
    plain = run_child(script, ready=False)
    assert run_child(script, ready=False, env=dict(os.environ, VESKO_MAX_BYTES="1000")) == plain


def test_a_progress_bar_changes_no_value():
    pytest.importorskip("tqdm")
    times, escaped, cap = censored_sample(500, 0.5, 6)
    plain = stats.residence_time(times, escaped, cap, seed=1, n_boot=1000)
    shown = stats.residence_time(times, escaped, cap, seed=1, n_boot=1000, progress={"disable": True})
    assert plain == shown
    values = np.random.default_rng(1).exponential(1.0, 500)
    ks = stats.ks_exponential(values, seed=4, n_mc=500)
    assert stats.ks_exponential(values, seed=4, n_mc=500, progress={"disable": True}) == ks
    for method in ("percentile", "BCa"):
        interval = stats.bootstrap(values, np.median, seed=3, n_boot=300, method=method)
        assert (
            stats.bootstrap(values, np.median, seed=3, n_boot=300, method=method, progress={"disable": True})
            == interval
        )
    spread = stats.bootstrap(values, np.ptp, seed=3, n_boot=50)
    assert stats.bootstrap(values, lambda v: np.ptp(v), seed=3, n_boot=50, progress={"disable": True}) == spread
    rounds = stats.tauramd(values, rounds=300, seed=2)
    assert stats.tauramd(values, rounds=300, seed=2, progress={"disable": True}) == rounds


def test_koff_reuses_a_residence_time():
    times, escaped, cap = censored_sample(800, 0.5, 7)
    tau = stats.residence_time(times, escaped, cap, seed=2)
    assert stats.koff(tau) == tau.koff == stats.koff(times, escaped, cap, seed=2)
    assert tau.koff.residence_time is tau


# ---------------------------------------------------------------- adaptive tail window


def test_a_nearly_uncensored_sample_gets_a_finite_interval():
    """2 of 2,000 bound: the last third of the cap holds almost no escape, but
    the last 50 escapes pin the tail."""
    rng = np.random.default_rng(3)
    times = rng.exponential(0.28, 2000)
    cap = float(np.mean(np.sort(times)[-3:-1]))
    escaped = times < cap
    assert int(np.sum(~escaped)) == 2
    with warnings.catch_warnings():
        warnings.simplefilter("error", stats.CensoringWarning)
        tau = stats.residence_time(np.minimum(times, cap), escaped, cap, seed=1)
    assert tau.tail_escapes >= stats.MIN_TAIL_ESCAPES * 10
    assert tau.tail_start < 2.0 * cap / 3.0
    assert math.isfinite(tau.high) and tau.high / tau.low < 1.2
    assert tau.value == pytest.approx(np.mean(times), rel=0.01)


def test_a_heavily_censored_sample_keeps_the_last_third():
    times, escaped, cap = censored_sample(3000, 0.9, 8)
    tau = stats.residence_time(times, escaped, cap, seed=1)
    assert tau.tail_start == 2.0 * cap / 3.0
    assert tau.tail_escapes > 50 and math.isfinite(tau.high)


def test_few_tail_escapes_are_reported_with_their_count():
    times, escaped, cap = censored_sample(60, 0.8, 9)
    with pytest.warns(stats.CensoringWarning) as caught:
        tau = stats.residence_time(times, escaped, cap, seed=1)
    assert stats.MIN_TAIL_ESCAPES <= tau.tail_escapes < 20
    assert str(caught[0].message) == (
        f"only {tau.tail_escapes} escapes in the tail window ({tau.tail_start:g}, {cap:g}]: the exit rate of the "
        f"{tau.n_censored} replicas still bound at the cap is fitted on few escapes, so the residence time may read "
        "high and its interval cover less often than asked"
    )
    assert math.isfinite(tau.high)


# ---------------------------------------------------------------- memory


def peak_script(call):
    return f"""
        import resource, numpy as np, scipy.stats
        from vesko_tools import stats
        values = np.random.default_rng(1).exponential(1.0, {{n}})
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        {call}
        print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) // 1024)
    """


@pytest.mark.parametrize(
    "n, call",
    [
        (10**4, "stats.ks_exponential(values, n_mc=5 * 10**4)"),
        (1000, "stats.bootstrap(values, n_boot=2 * 10**5)"),
        (10**5, "stats.residence_time(np.round(values, 2), n_boot=10**4)"),
    ],
)
def test_resampling_stays_within_a_small_working_set(n, call):
    out = run_child(peak_script(call).replace("{n}", str(n)), ready=False, timeout=240)
    assert int(out) < 64  # MiB above the sample


# ---------------------------------------------------------------- Ctrl-C

STATS_AFTERWARDS = """
import numpy as np
from vesko_tools import stats
def afterwards():
    times = np.round(np.random.default_rng(2).exponential(1.0, 500), 2)
    tau = stats.residence_time(np.minimum(times, 1.0), times < 1.0, 1.0, seed=1, n_boot=200)
    return (tau == stats.residence_time(np.minimum(times, 1.0), times < 1.0, 1.0, seed=1, n_boot=200),)
"""

LONG_STATISTICS = {
    "residence_time": "stats.residence_time(np.round(np.arange(10**5) / 10**5, 3), n_boot=10**6)",
    "ks_exponential": "stats.ks_exponential(np.arange(1.0, 10**5), n_mc=10**8)",
}


@pytest.mark.parametrize("name", sorted(LONG_STATISTICS))
def test_ctrl_c_stops_a_long_statistic(name):
    from _childproc import interrupted_call

    assert interrupted_call(LONG_STATISTICS[name], prelude=STATS_AFTERWARDS, within=5.0, timeout=60) == ["True"]


# ---------------------------------------------------------------- keywords


@pytest.mark.parametrize("function", [stats.bootstrap, stats.residence_time, stats.koff])
def test_n_boot_is_keyword_only(function):
    import inspect

    assert inspect.signature(function).parameters["n_boot"].kind is inspect.Parameter.KEYWORD_ONLY


@pytest.mark.parametrize(
    "function", [stats.bootstrap, stats.residence_time, stats.koff, stats.ks_exponential, stats.tauramd]
)
def test_every_resampling_statistic_takes_a_seed_and_a_progress_bar(function):
    import inspect

    parameters = inspect.signature(function).parameters
    assert parameters["seed"].default == 0
    assert parameters["progress"].kind is inspect.Parameter.KEYWORD_ONLY
