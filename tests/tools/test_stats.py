"""Residence-time statistics of vesko_tools.stats on censored samples."""

import dataclasses
import math
import re
import subprocess
import sys
import warnings

import pytest

np = pytest.importorskip("numpy")
pytest.importorskip("scipy")

import vesko  # noqa: E402
from vesko_tools import stats  # noqa: E402

LAG, SLOW = 0.2, 1.0  # lag + exponential escape times: mean LAG + SLOW
FAST = 0.1  # a fast step before the slow one (hypoexponential): mean FAST + SLOW


@dataclasses.dataclass(frozen=True)
class Sample:
    """The duck type of a replica sample."""

    values: "np.ndarray"
    escaped: "np.ndarray | None"
    cap: "float | None"
    seed: int = 0
    first: int = 0


def simulated(model, censored, n, seed):
    """Escape times of `model` cut at a cap that leaves the fraction `censored`
    of replicas bound; returns the capped sample and the true mean."""
    rng = np.random.default_rng(seed)
    if model == "lag":
        times = LAG + rng.exponential(SLOW, n)
        cap = LAG + SLOW * math.log(1.0 / censored)
        mean = LAG + SLOW
    else:
        from scipy.optimize import brentq

        times = rng.exponential(FAST, n) + rng.exponential(SLOW, n)

        def survival(t):
            return (SLOW * math.exp(-t / SLOW) - FAST * math.exp(-t / FAST)) / (SLOW - FAST)

        cap = brentq(lambda t: survival(t) - censored, 0.0, 50.0)
        mean = FAST + SLOW
    escaped = times < cap
    return Sample(np.where(escaped, times, cap), escaped, cap, seed), mean


# ---------------------------------------------------------------- estimate


def test_without_censoring_the_value_is_the_plain_mean():
    times = np.random.default_rng(1).exponential(2.0, 300)
    tau = stats.residence_time(times)
    assert tau.value == np.mean(times)
    assert tau.restricted_mean == tau.value
    assert (tau.n, tau.n_escaped, tau.n_censored, tau.cap, tau.tail_rate) == (300, 300, 0, None, None)
    assert tau.low < tau.value < tau.high
    # A cap that no replica reached changes nothing.
    assert stats.residence_time(times, cap=times.max() * 2).value == tau.value


def test_censored_estimate_by_hand():
    # Window (4, 6]: five escapes over 14 time units at risk; 4 of 12 still bound.
    times = [1.0, 2.0, 3.0, 4.5, 5.0, 5.2, 5.5, 5.8, 6.0, 6.0, 6.0, 6.0]
    tau = stats.residence_time(times, cap=6.0)
    assert tau.restricted_mean == pytest.approx(56.0 / 12.0)
    assert tau.survival_at_cap == pytest.approx(1.0 / 3.0)
    assert (tau.tail_escapes, tau.n_escaped, tau.cap) == (5, 8, 6.0)
    assert tau.tail_rate == pytest.approx(5.0 / 14.0)
    assert tau.value == pytest.approx(56.0 / 12.0 + (1.0 / 3.0) * 14.0 / 5.0)
    assert tau.low <= tau.value <= tau.high


def test_padding_with_the_cap_is_biased_low_and_the_estimate_is_not():
    sample, mean = simulated("lag", 0.55, 2000, seed=5)
    tau = stats.residence_time(sample, seed=5, n_boot=100)
    assert np.mean(sample.values) < 0.75 * mean
    assert tau.restricted_mean == pytest.approx(np.mean(sample.values))
    assert tau.value == pytest.approx(mean, rel=0.08)


@pytest.mark.parametrize("model", ["lag", "hypoexponential"])
@pytest.mark.parametrize("censored", [0.4, 0.7])
def test_interval_covers_the_true_mean(model, censored):
    trials, covered, padded = 40, 0, 0
    for seed in range(trials):
        sample, mean = simulated(model, censored, 200, seed)
        tau = stats.residence_time(sample, seed=seed, n_boot=300)
        assert tau.low <= tau.value <= tau.high
        assert 0.3 <= tau.n_censored / tau.n <= 0.8
        covered += tau.low <= mean <= tau.high
        padded += stats.bootstrap(sample.values, n_boot=300, seed=seed).high >= mean
    assert covered >= 0.85 * trials
    assert padded == 0


def test_survival_curve_matches_scipy_kaplan_meier():
    from scipy.stats import CensoredData, ecdf

    rng = np.random.default_rng(2)
    times = np.round(rng.exponential(1.0, 200), 1)  # ties between escapes and censorings
    escaped = rng.random(200) < 0.7
    curve = stats.survival_curve(times, escaped)
    reference = ecdf(CensoredData(uncensored=times[escaped], right=times[~escaped])).sf
    assert curve.time[0] == 0.0 and curve.survival[0] == 1.0
    np.testing.assert_allclose(curve.survival[1:], reference.evaluate(curve.time[1:]), rtol=1e-12)
    assert curve.cap == times.max()
    # The estimate's area up to the cap is the area under this curve.
    area = np.sum(curve.survival * np.diff(np.append(curve.time, curve.cap)))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", stats.CensoringWarning)
        assert stats.residence_time(times, escaped).restricted_mean == pytest.approx(area, rel=1e-12)


# ---------------------------------------------------------------- censoring rules


def test_with_only_a_cap_a_time_below_it_is_an_escape():
    with pytest.warns(stats.CensoringWarning):
        tau = stats.residence_time([0.5, 1.0, 1.9, 2.0, 2.0, 1.5, 0.7, 1.2], cap=2.0, n_boot=50)
    assert (tau.n_escaped, tau.n_censored) == (6, 2)


def test_sample_attributes_and_explicit_arguments():
    sample, _ = simulated("lag", 0.5, 300, seed=3)
    from_sample = stats.residence_time(sample)
    from_arrays = stats.residence_time(sample.values, sample.escaped, sample.cap)
    assert from_sample == from_arrays
    assert stats.residence_time(Sample(sample.values, None, sample.cap)) == from_sample
    # Explicit arguments win over the sample's own.
    everyone = stats.residence_time(sample, escaped=np.ones(300, dtype=bool), cap=None)
    assert everyone.n_censored == 0
    assert everyone.value == np.mean(sample.values)


def test_flags_without_a_cap_end_the_window_at_the_latest_time():
    times = np.array([0.1, 0.4, 0.8, 1.3, 2.0, 2.5, 3.0, 3.0])
    escaped = np.array([True, True, True, False, True, True, True, False])
    with pytest.warns(stats.CensoringWarning):
        tau = stats.residence_time(times, escaped, n_boot=100)
    assert tau.cap == 3.0
    assert tau.n_censored == 2


def test_every_result_is_a_pure_function_of_inputs_and_seed():
    sample, _ = simulated("hypoexponential", 0.5, 300, seed=9)
    once = stats.residence_time(sample, seed=4, n_boot=300)
    assert once == stats.residence_time(sample, seed=4, n_boot=300)
    assert once != stats.residence_time(sample, seed=5, n_boot=300)
    assert stats.koff(sample, seed=4, n_boot=300) == stats.koff(sample, seed=4, n_boot=300)
    assert stats.bootstrap(sample.values, seed=1) == stats.bootstrap(sample.values, seed=1)
    full = np.random.default_rng(9).exponential(1.0, 40)
    assert stats.tauramd(full, rounds=500, seed=2) == stats.tauramd(full, rounds=500, seed=2)
    assert stats.ks_exponential(full, seed=3, n_mc=200) == stats.ks_exponential(full, seed=3, n_mc=200)
    with pytest.raises(dataclasses.FrozenInstanceError):
        once.value = 0.0


# ---------------------------------------------------------------- too few tail escapes


def test_few_tail_escapes_warn_and_leave_no_upper_bound():
    # Window (2, 3]: escapes at 2.2, 2.5 and 2.9 only.
    times = [0.3, 0.6, 1.0, 1.1, 1.5, 1.8, 2.2, 2.5, 2.9, 3.0, 3.0, 3.0]
    message = (
        "only 3 escapes in the tail window (2, 3], too few to fit the exit rate of the 3 replicas "
        "still bound at the cap: the residence time has no upper bound"
    )
    with pytest.warns(stats.CensoringWarning, match=f"^{re.escape(message)}$"):
        tau = stats.residence_time(times, cap=3.0)
    assert tau.tail_escapes == 3
    assert math.isfinite(tau.value) and tau.high == math.inf
    assert tau.low <= tau.value
    with pytest.warns(stats.CensoringWarning):
        rate = stats.koff(times, cap=3.0)
    assert rate.low == 0.0 and rate.value == 1.0 / tau.value and rate.high == 1.0 / tau.low


def test_no_tail_escape_makes_the_estimate_infinite():
    with pytest.warns(stats.CensoringWarning, match="only 0 escapes"):
        tau = stats.residence_time([0.1, 0.2, 0.3, 1.0, 1.0, 1.0], cap=1.0)
    assert tau.value == tau.high == math.inf
    assert tau.tail_rate == 0.0
    assert math.isfinite(tau.low)


def test_no_escape_at_all_bounds_the_residence_time_below_by_the_cap():
    with pytest.warns(stats.CensoringWarning):
        tau = stats.residence_time([2.0, 2.0, 2.0], cap=2.0)
    assert (tau.value, tau.low, tau.high, tau.n_escaped) == (math.inf, 2.0, math.inf, 0)
    with pytest.warns(stats.CensoringWarning):
        rate = stats.koff([2.0, 2.0, 2.0], cap=2.0)
    assert (rate.value, rate.low, rate.high) == (0.0, 0.0, 0.5)


def test_koff_inverts_the_residence_time():
    sample, _ = simulated("lag", 0.5, 400, seed=11)
    tau = stats.residence_time(sample, seed=1)
    rate = stats.koff(sample, seed=1)
    assert rate.residence_time == tau
    assert (rate.value, rate.low, rate.high) == (1.0 / tau.value, 1.0 / tau.high, 1.0 / tau.low)
    assert rate.low <= rate.value <= rate.high


# ---------------------------------------------------------------- refusals


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        (([],), {}, "no times: the sample is empty"),
        (([[1.0, 2.0]],), {}, "times must be a one-dimensional sequence"),
        (([1.0, -0.5],), {}, "times must be finite and non-negative"),
        (([1.0, float("nan")],), {}, "times must be finite and non-negative"),
        (([1.0, float("inf")],), {}, "times must be finite and non-negative"),
        (([1.0, 2.5],), {"cap": 2.0}, "a time exceeds the cap"),
        (([1.0, 2.0],), {"cap": 0.0}, "cap must be finite and positive"),
        (([1.0, 2.0],), {"cap": float("inf")}, "cap must be finite and positive"),
        (([1.0, 2.0], [True]), {}, "escaped must hold one flag per time"),
        (([0.0, 0.0], [True, False]), {}, "cap must be finite and positive"),
        (([1.0, 2.0],), {"confidence": 1.0}, "confidence must lie strictly between 0 and 1"),
        (([1.0, 2.0],), {"confidence": 0.0}, "confidence must lie strictly between 0 and 1"),
        (([1.0, 2.0],), {"n_boot": 0}, "n_boot must be at least 1"),
        (([1.0, 2.0],), {"seed": -1}, "seed must be non-negative"),
    ],
)
@pytest.mark.parametrize("function", [stats.residence_time, stats.koff])
def test_refusals(function, args, kwargs, message):
    with pytest.raises(ValueError) as error:
        function(*args, **kwargs)
    assert str(error.value) == message


# ---------------------------------------------------------------- bootstrap


def test_bootstrap_interval_of_any_statistic():
    values = np.random.default_rng(4).normal(3.0, 1.0, 200)
    for method in ("percentile", "basic", "BCa"):
        result = stats.bootstrap(values, method=method, seed=1)
        assert result.estimate == np.mean(values)
        assert result.low < result.estimate < result.high
        assert result.high - result.low == pytest.approx(2 * 1.96 / math.sqrt(200), rel=0.2)
    # A statistic without an axis argument is applied resample by resample.
    spread = stats.bootstrap(values, lambda v: float(np.max(v) - np.min(v)), n_boot=300)
    assert spread.estimate == np.ptp(values) and spread.low <= spread.high
    assert stats.bootstrap([5.0], n_boot=10) == stats.BootstrapInterval(5.0, 5.0, 5.0, 0.95, 10, "percentile")
    with pytest.raises(ValueError) as error:
        stats.bootstrap(values, method="studentized")
    assert str(error.value) == "method must be one of 'percentile', 'basic', 'BCa', not 'studentized'"


# ---------------------------------------------------------------- tauRAMD


def test_tauramd_is_the_mean_of_round_medians():
    times = np.random.default_rng(6).exponential(1.0, 30)
    whole = stats.tauramd(times, rounds=4, fraction=1.0)
    assert (whole.tau, whole.sd, whole.size) == (np.median(times), 0.0, 30)
    result = stats.tauramd(times, rounds=4000, seed=1)
    assert (result.rounds, result.size, result.n, result.unknown_rounds) == (4000, 24, 30, 0)
    assert result.tau == pytest.approx(np.median(times), rel=0.1)
    assert 0.0 < result.sd < 0.5 * result.tau


def test_tauramd_refuses_half_censored_and_reports_unknown_medians():
    times = np.array([0.2, 0.5, 0.7, 1.0, 1.2, 2.0, 2.0, 2.0, 2.0, 2.0])
    with pytest.raises(ValueError) as error:
        stats.tauramd(Sample(times, None, 2.0))
    assert str(error.value) == (
        "5 of 10 replicas are censored: with half or more still bound the median escape time is not known"
    )
    # Four of ten censored: the full median is known, but a third of the rounds
    # draw all four and then the median of eight falls on one of them.
    times[5] = 1.5
    with pytest.warns(stats.CensoringWarning, match=r"^in \d+ of 3000 rounds the median fell on a replica"):
        result = stats.tauramd(Sample(times, None, 2.0), rounds=3000)
    assert result.tau == math.inf and math.isnan(result.sd)
    assert 800 < result.unknown_rounds < 1200
    # Two of twenty: every round's median is an escape time.
    few = Sample(np.append(np.linspace(0.1, 1.8, 18), [2.0, 2.0]), None, 2.0)
    known = stats.tauramd(few, rounds=3000)
    assert known.unknown_rounds == 0 and known.n_escaped == 18 and math.isfinite(known.tau)


# ---------------------------------------------------------------- exponential test


def test_ks_exponential():
    from scipy.stats import expon, kstest

    rng = np.random.default_rng(7)
    plain = rng.exponential(2.0, 300)
    result = stats.ks_exponential(plain, seed=1, n_mc=500)
    assert result.mean == pytest.approx(np.mean(plain), rel=1e-6)
    assert result.statistic == pytest.approx(kstest(plain, expon(scale=result.mean).cdf).statistic)
    assert result.pvalue > 0.05
    lagged = 1.0 + rng.exponential(0.5, 300)
    assert stats.ks_exponential(lagged, seed=1, n_mc=500).pvalue < 0.01


def test_ks_exponential_refuses_censored_samples():
    sample, _ = simulated("lag", 0.5, 100, seed=1)
    with pytest.raises(ValueError) as error:
        stats.ks_exponential(sample)
    assert str(error.value) == (
        f"{100 - int(np.sum(sample.escaped))} of 100 replicas are censored: the distance of censored "
        "escape times from an exponential is not known"
    )


# ---------------------------------------------------------------- figure


def test_survival_plot_draws_the_curve_and_the_estimate():
    pytest.importorskip("matplotlib")
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    from vesko_tools.plots import survival_plot

    sample, _ = simulated("lag", 0.5, 300, seed=8)
    ax = survival_plot(sample)
    labels = [line.get_label() for line in ax.get_lines()]
    assert labels[:3] == ["survival", "cap", "exponential tail"]
    assert labels[3].startswith("residence time ")
    assert ax.get_yscale() == "log"
    plt.close(ax.figure)


def test_matplotlib_is_imported_only_by_drawing():
    code = "import sys, vesko_tools.plots, vesko_tools.stats; print('matplotlib' in sys.modules)"
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert result.stdout.strip() == "False"


# ---------------------------------------------------------------- vesko's own samples

DT = 2e-3


def long_run_mean(barrier):
    return vesko.mean_residence_time(barrier, 1.0, 1.0, DT, 10**9, 6000, seed=1)


def censoring_cap_steps(mean):
    # A cap that leaves about 55 % of the replicas bound.
    return round(mean * math.log(1.0 / 0.55) / DT)


def check_coverage(samples, cap, truth):
    covered = 0
    for k, values in enumerate(samples):
        assert 0.4 <= np.mean(values >= cap) <= 0.7
        tau = stats.residence_time(values, cap=cap, seed=k, n_boot=500)
        covered += tau.low <= truth <= tau.high
        assert np.mean(values) < tau.low  # the capped mean lies below the whole interval
    assert covered >= len(samples) - 1


@pytest.mark.parametrize("barrier", [4.0, 6.0, 8.0])
def test_interval_covers_the_long_run_mean_of_single_replica_runs(barrier):
    """Replica 0 of seed s is an independent escape time for every s."""
    truth = long_run_mean(barrier)
    steps = censoring_cap_steps(truth)
    values = np.array([vesko.mean_residence_time(barrier, 1.0, 1.0, DT, steps, 1, seed=2 + s) for s in range(2000)])
    check_coverage(values.reshape(5, 400), steps * DT, truth)


@pytest.mark.parametrize("barrier", [4.0, 6.0, 8.0])
def test_interval_covers_the_long_run_mean_of_replica_samples(barrier):
    replicas = pytest.importorskip("vesko_tools.replicas")
    truth = long_run_mean(barrier)
    steps = censoring_cap_steps(truth)
    samples = [replicas.first_passage_times(barrier, 1.0, 1.0, DT, steps, 400, seed=2, first=400 * k) for k in range(5)]
    for sample in samples:
        assert sample.cap == steps * DT
        assert np.all(sample.values[~sample.escaped] == sample.cap)
        assert np.all(sample.values[sample.escaped] <= sample.cap)
    covered = 0
    for k, sample in enumerate(samples):
        tau = stats.residence_time(sample, seed=k, n_boot=500)
        assert 0.4 <= tau.n_censored / tau.n <= 0.7
        covered += tau.low <= truth <= tau.high
    assert covered >= len(samples) - 1
