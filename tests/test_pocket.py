"""Pocket kinetics from Python: paths, residence and egress times, free energy."""

import math
import struct

import pytest

import vesko

POCKET = (2.0, 1.0, 1.0, 0.01)  # barrier, r_b, d0, dt
SIGMA_MESSAGE = "sigma is finite and non-negative: BadVariance"


def bits(x):
    return struct.pack("<d", x)


def test_escape_path_points_are_float_triples_from_the_origin():
    path = vesko.escape_path(*POCKET, 0.0, 0, 100000, 1, 11)
    assert path[0] == (0.0, 0.0, 0.0)
    assert all(type(p) is tuple and len(p) == 3 and all(type(c) is float for c in p) for p in path)
    x, y, z = path[-1]
    assert (x * x + y * y) + z * z >= 1.0
    assert path[-1] == path[-2]


@pytest.mark.parametrize("accel", [0.0, -1.0, float("nan")])
def test_unpushed_path_is_replica_zero(accel):
    path = vesko.escape_path(*POCKET, accel, 3, 100000, 1, 7)
    steps = len(path) - 2
    assert bits(vesko.mean_residence_time(*POCKET, 100000, 1, 7)) == bits(POCKET[3] * steps)
    assert bits(vesko.tauramd_egress_time(*POCKET, accel, 3, 100000, 1, 7)) == bits(POCKET[3] * steps)


@pytest.mark.parametrize("reorient", [0, 1, 5])
def test_pushed_path_is_the_single_egress_replica(reorient):
    path = vesko.escape_path(*POCKET, 8.0, reorient, 100000, 1, 3)
    assert bits(vesko.tauramd_egress_time(*POCKET, 8.0, reorient, 100000, 1, 3)) == bits(POCKET[3] * (len(path) - 2))


def test_stride_and_budget_edges():
    assert vesko.escape_path(*POCKET, 1.0, 1, 0, 1) == [(0.0, 0.0, 0.0)]
    full = vesko.escape_path(*POCKET, 0.0, 0, 100000, 1, 5)
    assert vesko.escape_path(*POCKET, 0.0, 0, 100000, 0, 5) == [full[0], full[-1]]
    thin = vesko.escape_path(*POCKET, 0.0, 0, 100000, 4, 5)
    assert thin[1:-1] == full[1:-1:4][: len(thin) - 2] and thin[-1] == full[-1]
    assert vesko.mean_residence_time(*POCKET, 0, 10) == 0.0
    assert math.isnan(vesko.mean_residence_time(*POCKET, 100, 0))
    assert math.isnan(vesko.tauramd_egress_time(*POCKET, 2.0, 5, 100, 0))
    # Nobody escapes a deep pocket in 100 steps: every replica counts the budget.
    assert vesko.mean_residence_time(60.0, 1.0, 1.0, 1e-4, 100, 500, 1) == pytest.approx(0.01, rel=1e-12)


def test_no_push_gives_the_residence_time():
    assert bits(vesko.tauramd_egress_time(*POCKET, 0.0, 4, 5000, 300, 9)) == bits(
        vesko.mean_residence_time(*POCKET, 5000, 300, 9)
    )


def test_a_push_speeds_egress_up():
    assert vesko.tauramd_egress_time(*POCKET, 20.0, 10, 100000, 200, 1) < vesko.mean_residence_time(
        *POCKET, 100000, 200, 1
    )


@pytest.mark.parametrize(
    "call",
    [
        lambda: vesko.mean_residence_time(2.0, 1.0, -1.0, 0.01, 10, 1000),
        lambda: vesko.mean_residence_time(2.0, 1.0, float("inf"), 0.01, 10, 1),
        lambda: vesko.tauramd_egress_time(2.0, 1.0, -1.0, 0.01, 1.0, 2, 10, 1000),
        lambda: vesko.escape_path(2.0, 1.0, -1.0, 0.01, 0.0, 0, 10, 1),
    ],
)
def test_non_finite_sigma_is_a_fatal_error(call, panic_type):
    with pytest.raises(panic_type) as caught:
        call()
    assert str(caught.value) == SIGMA_MESSAGE
    assert vesko.mean_residence_time(*POCKET, 1000, 10) > 0.0  # still usable


DEEP = (50.0, 1.0, 1.0, 1e-4)  # no ligand escapes within these budgets


def path_refusal(points, cap):
    return (
        f"escape path needs at least {points} points ({points * 168} bytes at 168 bytes a point), beyond the "
        f"host-memory cap of {cap} bytes; set VESKO_MAX_BYTES to a larger number of bytes to record it"
    )


def test_escape_path_is_charged_for_the_list_it_returns(monkeypatch):
    # 168 bytes a point: the point itself and its list entry, tuple and floats.
    monkeypatch.setenv("VESKO_MAX_BYTES", "\u3000 16800 \t")
    assert len(vesko.escape_path(*DEEP, 0.0, 0, 99, 1)) == 100
    with pytest.raises(MemoryError) as caught:
        vesko.escape_path(*DEEP, 0.0, 0, 100, 1)
    assert str(caught.value) == path_refusal(101, 16800)
    # Charged as the path grows: an early escape is never refused for its worst case.
    quick = vesko.escape_path(0.0, 0.1, 1.0, 0.01, 0.0, 0, 2**64 - 1, 1)
    assert len(quick) < 100 and math.dist(quick[-1], (0.0, 0.0, 0.0)) >= 0.1
    monkeypatch.setenv("VESKO_MAX_BYTES", "16800 bytes")  # malformed: the default cap
    assert len(vesko.escape_path(*DEEP, 0.0, 0, 1000, 1)) == 1001
    assert vesko.mean_residence_time(*POCKET, 1000, 10) > 0.0  # still usable


def test_binding_free_energy():
    assert vesko.binding_free_energy(1.0, 0.0, 1.0, 1.0, 2) == pytest.approx(-1.5501949939575645, abs=1e-15)
    assert vesko.binding_free_energy(1.0, 0.0) == pytest.approx(-1.4324119895511804, abs=1e-14)
    assert len({bits(vesko.binding_free_energy(1.3, 2.0, 0.7, 1.1, n)) for n in (0, 1, 2)}) == 1
    shift = vesko.binding_free_energy(1.0, 3.0, 0.6, 5.0) - vesko.binding_free_energy(1.0, 3.0, 0.6, 1.0)
    assert shift == pytest.approx(0.6 * math.log(5.0), abs=1e-12)
    assert vesko.binding_free_energy(1.0, 4.0) < vesko.binding_free_energy(1.0, 3.0)
    assert math.isnan(vesko.binding_free_energy(0.0, 1.0))
