import math

import pytest

import vesko


def test_cubic_lattice_order_and_values():
    assert vesko.cubic_lattice(4.0, 2) == [
        (1.0, 1.0, 1.0),
        (1.0, 1.0, 3.0),
        (1.0, 3.0, 1.0),
        (1.0, 3.0, 3.0),
        (3.0, 1.0, 1.0),
        (3.0, 1.0, 3.0),
        (3.0, 3.0, 1.0),
        (3.0, 3.0, 3.0),
    ]
    assert vesko.cubic_lattice(5.0, 1) == [(2.5, 2.5, 2.5)]
    assert vesko.cubic_lattice(float("nan"), 0) == []
    assert vesko.cubic_lattice(-1.0, 0) == []


def test_cubic_lattice_follows_the_arithmetic():
    box, n = 10.0, 7
    a = box / n
    points = vesko.cubic_lattice(box, n)
    assert len(points) == n**3
    for index in (0, 1, 48, 200, n**3 - 1):
        i, j, k = index // (n * n), (index // n) % n, index % n
        assert points[index] == ((i + 0.5) * a, (j + 0.5) * a, (k + 0.5) * a)
    assert all(type(p) is tuple and len(p) == 3 for p in points)
    assert vesko.cubic_lattice(0.0, 2) == [(0.0, 0.0, 0.0)] * 8
    assert vesko.cubic_lattice(math.inf, 2) == [(math.inf, math.inf, math.inf)] * 8


@pytest.mark.parametrize(
    "args, expected",
    [
        ((1, 1.0, 1.0), 0.5235987755982988),
        ((0, 1.0, 10.0), 0.0),
        ((0, 2.0, 3.0), 0.0),
        ((10, 1.0, 10.0), (10 * (1.0 * 0.5235987755982988)) / 1000.0),
        ((1, 1.0, 0.0), math.inf),
    ],
)
def test_volume_fraction(args, expected):
    assert vesko.volume_fraction(*args) == expected


def test_volume_fraction_nan_cases_and_lattice_packing():
    assert math.isnan(vesko.volume_fraction(0, 1.0, 0.0))
    assert math.isnan(vesko.volume_fraction(5, 0.0, 0.0))
    n, box = 6, 12.0
    assert vesko.volume_fraction(n**3, box / n, box) == pytest.approx(math.pi / 6, rel=1e-15)
