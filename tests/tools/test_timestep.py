import math
import warnings

import pytest

import vesko
from vesko_tools.timestep import (
    BOUNDARY_SHIFT_FACTOR,
    TimestepWarning,
    check_timestep,
    timestep_convergence,
)


def quiet_check(*args, **kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        return check_timestep(*args, **kwargs)


class TestCrowderCheck:
    def test_the_step_that_flings_tracers_is_refused(self):
        # Among 4^3 crowders of sigma 1 in a box of 8, dt 1e-3 flings about one
        # replica in a thousand across the box; 5e-4 flings none.
        with pytest.warns(TimestepWarning, match="fling it across the box") as record:
            check = check_timestep(1.0, 1e-3, sigma=1.0, eps=1.0)
        assert len(record) == 1
        assert "Use dt <= 0.000639" in str(record[0].message)
        assert not check.ok
        assert check.force_fraction == pytest.approx(0.2465, abs=1e-4)
        assert check.random_fraction == pytest.approx(math.sqrt(6e-3))
        assert quiet_check(1.0, 5e-4, sigma=1.0, eps=1.0).ok

    def test_suggested_dt_is_the_largest_that_passes(self):
        suggested = check_timestep(1.0, 1e-3, sigma=1.0, eps=1.0, warn=False).suggested_dt
        assert quiet_check(1.0, suggested, sigma=1.0, eps=1.0).ok
        assert not check_timestep(1.0, suggested * 1.001, sigma=1.0, eps=1.0, warn=False).ok

    @pytest.mark.parametrize("d0, dt, sigma", [(2.0, 1e-3, 1.0), (1.0, 4e-3, 2.0), (0.5, 1e-4, 0.3)])
    def test_depends_on_the_reduced_step_only(self, d0, dt, sigma):
        scaled = check_timestep(d0, dt, sigma=sigma, eps=1.0, warn=False)
        reduced = check_timestep(1.0, d0 * dt / sigma**2, sigma=1.0, eps=1.0, warn=False)
        assert scaled.force_fraction == pytest.approx(reduced.force_fraction)
        assert scaled.random_fraction == pytest.approx(reduced.random_fraction)
        assert scaled.suggested_dt * d0 / sigma**2 == pytest.approx(reduced.suggested_dt, rel=1e-5)

    def test_stronger_repulsion_needs_a_smaller_step(self):
        soft = check_timestep(1.0, 1e-4, sigma=1.0, eps=1.0, warn=False)
        hard = check_timestep(1.0, 1e-4, sigma=1.0, eps=10.0, warn=False)
        assert hard.force == pytest.approx(10 * soft.force)
        assert hard.suggested_dt < soft.suggested_dt

    def test_a_huge_step_does_not_overflow(self):
        check = check_timestep(1.0, 10.0, sigma=1.0, eps=1.0, warn=False)
        assert math.isfinite(check.force) and len(check.problems) == 2
        assert 0.0 < check.suggested_dt < 1e-3


class TestPocketCheck:
    def test_random_step_against_the_pocket_radius(self):
        with pytest.warns(TimestepWarning, match=r"random displacement sqrt\(6 d0 dt\) = 0.134 is 0.13 r_b"):
            check = check_timestep(1.0, 3e-3, barrier=4.0, r_b=1.0)
        assert check.suggested_dt == pytest.approx(0.01 / 6)
        assert quiet_check(1.0, check.suggested_dt, barrier=4.0, r_b=1.0).ok

    def test_force_of_the_profile_and_of_the_push(self):
        check = quiet_check(1.0, 1e-4, barrier=-8.0, r_b=2.0, accel=3.0)
        assert check.force == pytest.approx(1.5 * 8.0 / 2.0 + 3.0)  # a well as deep as a barrier is high
        assert check.force_step == pytest.approx(check.force * 1e-4)
        assert quiet_check(1.0, 1e-4, barrier=8.0, r_b=2.0, accel=-3.0).force == pytest.approx(6.0)
        with pytest.warns(TimestepWarning, match="force-driven displacement"):
            pushed = check_timestep(1.0, 1e-3, barrier=0.0, r_b=1.0, accel=200.0)
        assert pushed.suggested_dt == pytest.approx(0.1 / 200.0)

    def test_boundary_shift(self):
        check = quiet_check(2.0, 1e-4, barrier=4.0, r_b=1.0)
        assert check.boundary_shift == pytest.approx(BOUNDARY_SHIFT_FACTOR * math.sqrt(4e-4))
        assert quiet_check(1.0, 1e-4, sigma=1.0, eps=1.0).boundary_shift is None

    def test_no_diffusion_passes_any_step(self):
        check = quiet_check(0.0, 1.0, barrier=4.0, r_b=1.0)
        assert check.ok and check.suggested_dt == math.inf


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({}, r"give either the pocket \(barrier, r_b\) or the crowders \(sigma, eps\)"),
        ({"barrier": 1.0, "r_b": 1.0, "sigma": 1.0, "eps": 1.0}, "give either the pocket"),
        ({"barrier": 1.0}, "the pocket needs both barrier and r_b"),
        ({"eps": 1.0}, "the crowders need both sigma and eps"),
        ({"barrier": 1.0, "r_b": 0.0}, "r_b must be finite and positive, got 0.0"),
        ({"barrier": math.nan, "r_b": 1.0}, "barrier must be finite, got nan"),
        ({"sigma": -1.0, "eps": 1.0}, "sigma must be finite and positive, got -1.0"),
        ({"sigma": 1.0, "eps": math.inf}, "eps must be finite, got inf"),
        ({"sigma": 1.0, "eps": 1.0, "max_fraction": 0.0}, "max_fraction must be finite and positive"),
    ],
)
def test_check_refuses_unclear_models(kwargs, message):
    with pytest.raises(ValueError, match=message):
        check_timestep(1.0, 1e-3, **kwargs)


@pytest.mark.parametrize("d0, dt", [(-1.0, 1e-3), (math.nan, 1e-3), (1.0, 0.0), (1.0, math.inf)])
def test_check_refuses_bad_d0_and_dt(d0, dt):
    with pytest.raises(ValueError, match="must be finite and"):
        check_timestep(d0, dt, sigma=1.0, eps=1.0)


class TestConvergence:
    def test_extrapolates_a_square_root_law_exactly(self):
        with pytest.warns(TimestepWarning, match="not converged in dt"):
            report = timestep_convergence(lambda dt: 2.0 + 3.0 * math.sqrt(dt), dt=1e-2)
        assert report.dts == (1e-2, 5e-3, 2.5e-3)
        assert report.extrapolated == pytest.approx(2.0, rel=1e-12)
        assert report.observed_order == pytest.approx(0.5)
        assert report.error == pytest.approx(3.0 * math.sqrt(2.5e-3))
        assert not report.converged and report.stderrs is None
        assert "not converged" in str(report)

    def test_order_one_and_tolerance(self):
        report = timestep_convergence(lambda dt: 1.0 + dt, dt=1e-2, order=1.0, rtol=0.01, levels=4)
        assert len(report.values) == 4
        assert report.extrapolated == pytest.approx(1.0, rel=1e-12)
        assert report.converged and report.observed_order == pytest.approx(1.0)

    def test_scales_step_counts_and_keeps_the_seed(self):
        calls = []

        def simulate(d0, dt, max_steps, replicas, seed=0):
            calls.append((dt, max_steps, replicas, seed))
            return 1.0

        timestep_convergence(simulate, 1.0, 1e-3, 1000, replicas=50, seed=9)
        assert calls == [(1e-3, 1000, 50, 9), (5e-4, 2000, 50, 9), (2.5e-4, 4000, 50, 9)]

    def test_seeds_give_a_mean_and_its_standard_error(self):
        def simulate(dt, steps, seed):
            return 1.0 + seed * 0.01 + dt

        report = timestep_convergence(simulate, dt=0.1, steps=10, seed=0, seeds=[0, 1, 2, 3], order=1.0, warn=False)
        assert report.values[0] == pytest.approx(1.0 + 0.015 + 0.1)
        spread = 0.01 * math.sqrt(5.0 / 3.0) / 2.0  # stdev of 0, 1, 2, 3 over sqrt(4), in units of 0.01
        assert report.stderrs == pytest.approx((spread,) * 3)
        assert report.extrapolated_stderr == pytest.approx(math.hypot(2 * spread, spread))
        assert report.extrapolated == pytest.approx(1.015)

    def test_noise_limited_when_the_stderr_hides_the_tolerance(self):
        report = timestep_convergence(lambda dt: (1.0, 0.05), dt=1e-3, warn=False)
        assert report.converged and report.noise_limited
        assert "use more replicas" in str(report)
        sharp = timestep_convergence(lambda dt: (1.0, 1e-4), dt=1e-3)
        assert sharp.converged and not sharp.noise_limited

    def test_runs_a_vesko_function_directly(self):
        # The free tracer's D_eff is unbiased at any dt: every level and the
        # extrapolation agree with d0 within their noise.
        report = timestep_convergence(vesko.free_diffusion_deff, 1.0, 1e-2, 50, 4000, seeds=range(4), warn=False)
        assert report.dts == (1e-2, 5e-3, 2.5e-3)
        assert abs(report.extrapolated - 1.0) < 5 * report.extrapolated_stderr

    @pytest.mark.parametrize(
        "call, error, message",
        [
            (lambda: timestep_convergence(lambda dt: 1.0, dt=1.0, levels=1), ValueError, "levels must be an integer"),
            (lambda: timestep_convergence(lambda dt=1.0: 1.0), ValueError, "give dt, the coarsest time step"),
            (lambda: timestep_convergence(lambda step: 1.0, step=1.0), ValueError, "no parameter named dt"),
            (lambda: timestep_convergence(lambda dt: 1.0, dt=1.0, seeds=[1, 2]), ValueError, "no parameter named seed"),
            (lambda: timestep_convergence(lambda dt, seed: 1.0, dt=1.0, seeds=[1]), ValueError, "at least two seeds"),
            (lambda: timestep_convergence(lambda dt: 1.0, dt=-1.0), ValueError, "dt must be finite and positive"),
            (lambda: timestep_convergence(lambda dt: 1.0, 1.0, 2.0), TypeError, "the arguments do not fit"),
            (lambda: timestep_convergence(lambda dt: (1.0, 2.0, 3.0), dt=1.0), ValueError, r"\(value, stderr\) pair"),
        ],
    )
    def test_refusals(self, call, error, message):
        with pytest.raises(error, match=message):
            call()
