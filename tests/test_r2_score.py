import math

import pytest

import vesko

NAN = float("nan")


def ordered_sum(values):
    total = -0.0
    for v in values:
        total += v
    return total


@pytest.mark.parametrize(
    "y_true, y_pred, expected",
    [
        ([], [], 1.0),
        ([1.0, 2.0, 3.0], [2.0, 2.0, 2.0], 0.0),
        ([1.0, 2.0, 3.0], [3.0, 2.0, 1.0], -3.0),
        ([5.0, 5.0, 5.0], [5.0, 5.0, 5.0], 1.0),
        ([5.0, 5.0, 5.0], [5.0, 5.0, 6.0], 0.0),
        ([5.0, 5.0, 5.0], [5.0, NAN, 5.0], 0.0),
        ([-0.0, 0.0], [0.0, -0.0], 1.0),
    ],
)
def test_r2_cases(y_true, y_pred, expected):
    assert vesko.r2_score(y_true, y_pred) == expected


def test_r2_nan_and_inexact_constant():
    assert math.isnan(vesko.r2_score([1.0, NAN, 3.0], [1.0, 2.0, 3.0]))
    assert math.isnan(vesko.r2_score([1.0, 2.0, 3.0], [1.0, NAN, 3.0]))
    # three times 0.1 has a tiny non-zero total sum of squares: no special case
    y = [0.1, 0.1, 0.1]
    mean = (0.1 + 0.1 + 0.1) / 3
    total = ordered_sum((v - mean) * (v - mean) for v in y)
    assert total != 0.0
    assert vesko.r2_score(y, [0.2, 0.1, 0.1]) == 1.0 - ((0.1 - 0.2) ** 2) / total


def test_r2_matches_the_formula_in_order():
    y_true = [0.3, -1.25, 7.5, 2.0, 1e-3]
    y_pred = [0.1, -1.0, 7.0, 2.5, 0.0]
    mean = ordered_sum(y_true) / len(y_true)
    total = ordered_sum((v - mean) * (v - mean) for v in y_true)
    residual = ordered_sum((t - p) * (t - p) for t, p in zip(y_true, y_pred))
    assert vesko.r2_score(y_true, y_pred) == 1.0 - residual / total


@pytest.mark.parametrize(
    "y_true, y_pred",
    [([1.0, 2.0, 3.0], [1.0]), ([], [1.0]), ([1.0, 2.0], [1.0, 2.0, 99.0]), ((0.5,) * 4, b"")],
)
def test_r2_refuses_lists_of_different_lengths(y_true, y_pred):
    with pytest.raises(ValueError) as caught:
        vesko.r2_score(y_true, y_pred)
    assert str(caught.value) == f"y_true and y_pred must have the same length, got {len(y_true)} and {len(y_pred)}"
    assert vesko.r2_score([1.0, 2.0, 3.0], [3.0, 2.0, 1.0]) == -3.0  # still usable


def test_r2_conversion_refusals_come_before_the_length_check():
    with pytest.raises(TypeError, match="^argument 'y_pred': "):
        vesko.r2_score([1.0, 2.0], ["x"])
