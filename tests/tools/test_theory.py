"""vesko_tools.theory against adaptive quadrature and against the simulation."""

import math

import pytest

np = pytest.importorskip("numpy")
integrate = pytest.importorskip("scipy.integrate")

import vesko  # noqa: E402
from vesko_tools import theory  # noqa: E402


def quadrature(barrier, r_b, radius, d0):
    """The double integral by adaptive quadrature, piece by piece."""

    def energy(r):
        s = r / r_b
        return barrier * (3.0 * s * s - 2.0 * s**3) if r < r_b else barrier

    def quad(f, a, b):
        return integrate.quad(f, a, b, epsabs=0.0, epsrel=1e-13, limit=200)[0]

    def inner(y):
        inside = quad(lambda x: x * x * math.exp(-energy(x)), 0.0, min(y, r_b))
        return inside + (math.exp(-barrier) * (y**3 - r_b**3) / 3.0 if y > r_b else 0.0)

    def outer(y):
        return math.exp(energy(y)) * inner(y) / (y * y)

    total = quad(outer, 0.0, r_b)
    if radius > r_b:
        total += quad(outer, r_b, radius)
    return total / d0


@pytest.mark.parametrize("barrier", [-2.0, 0.0, 1.0, 4.0, 7.5, 10.0, 15.0, 20.0])
@pytest.mark.parametrize("r_b, r_out, d0", [(1.0, 1.0, 1.0), (0.7, 0.9, 2.0), (1.3, 4.0, 0.5)])
def test_exact_times_match_adaptive_quadrature(barrier, r_b, r_out, d0):
    expected = quadrature(barrier, r_b, r_out, d0)
    assert theory.bulk_escape_time_exact(barrier, r_b, r_out, d0) == pytest.approx(expected, rel=1e-10)
    if r_out == r_b:
        assert theory.residence_time_exact(barrier, r_b, d0) == pytest.approx(expected, rel=1e-10)


@pytest.mark.parametrize("dt", [1e-4, 1e-3, 1e-2])
def test_the_step_correction_pushes_the_absorbing_radius_out(dt):
    radius = 1.0 + theory.OVERSHOOT * math.sqrt(2.0 * 1.5 * dt)
    expected = quadrature(6.0, 1.0, radius, 1.5)
    assert theory.residence_time_exact(6.0, 1.0, 1.5, dt=dt) == pytest.approx(expected, rel=1e-10)
    assert theory.bulk_escape_time_exact(6.0, 1.0, 1.0, 1.5, dt=dt) == theory.residence_time_exact(6.0, 1.0, 1.5, dt=dt)
    assert theory.residence_time_exact(6.0, 1.0, 1.5, dt=0.0) == theory.residence_time_exact(6.0, 1.0, 1.5)


def test_free_diffusion_in_a_ball_takes_r2_over_6d():
    assert theory.residence_time_exact(0.0, 2.0, 0.5) == pytest.approx(4.0 / 3.0, rel=1e-13)
    assert theory.bulk_escape_time_exact(0.0, 1.0, 3.0, 1.0) == pytest.approx(1.5, rel=1e-13)


def test_arrays_of_barriers_give_the_scalar_values():
    barriers = np.linspace(0.0, 10.0, 11)
    many = theory.residence_time_exact(barriers, 1.0, 1.0, dt=1e-3)
    assert isinstance(many, np.ndarray) and many.shape == (11,)
    one_by_one = [theory.residence_time_exact(float(b), 1.0, 1.0, dt=1e-3) for b in barriers]
    np.testing.assert_allclose(many, one_by_one, rtol=1e-14)
    grid = theory.bulk_escape_time_exact(barriers[:, None], 1.0, np.array([1.0, 2.0]), 1.0)
    assert grid.shape == (11, 2)
    assert isinstance(theory.residence_time_exact(4.0, 1.0, 1.0), float)


@pytest.mark.parametrize(
    "args, message",
    [
        ((math.inf, 1.0, 1.0), "barrier must be finite"),
        ((4.0, 0.0, 1.0), "r_b must be finite and positive"),
        ((4.0, 1.0, -1.0), "d0 must be finite and positive"),
        ((4.0, 1.0, math.nan), "d0 must be finite and positive"),
    ],
)
@pytest.mark.parametrize("as_array", [False, True])
def test_refusals(args, message, as_array):
    if as_array:
        args = (np.array([args[0], 4.0]),) + args[1:]
    with pytest.raises(ValueError) as error:
        theory.residence_time_exact(*args)
    assert str(error.value) == message
    with pytest.raises(ValueError) as error:
        theory.bulk_escape_time_exact(4.0, 1.0, 0.5, 1.0)
    assert str(error.value) == "r_out must be finite and at least r_b"
    with pytest.raises(ValueError) as error:
        theory.residence_time_exact(4.0, 1.0, 1.0, dt=-1.0)
    assert str(error.value) == "dt must be non-negative"


def test_the_corrected_time_predicts_the_simulation():
    # 4 kT, dt = 2e-3: the simulation sits about 5 % above the continuous
    # time, and the sqrt(dt) correction brings it within the sampling error.
    dt = 2e-3
    simulated = vesko.mean_residence_time(4.0, 1.0, 1.0, dt, 10**7, 20000, seed=3)
    exact = theory.residence_time_exact(4.0, 1.0, 1.0)
    corrected = theory.residence_time_exact(4.0, 1.0, 1.0, dt=dt)
    error = 3.0 * simulated / math.sqrt(20000)  # three standard errors
    assert simulated - exact > 2.0 * error
    assert abs(simulated - corrected) < error
