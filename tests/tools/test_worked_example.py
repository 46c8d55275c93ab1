"""The README's first command: the worked example runs to its end, draws its
figure, and its censoring section tells the story it promises."""

import os
import pathlib
import re
import subprocess
import sys

import pytest

pytest.importorskip("vesko_tools.stats")
pytest.importorskip("matplotlib")

EXAMPLE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "unbinding_workflow.py"
NUMBER = r"(\d+\.\d+)"
INTERVAL = rf"{NUMBER} \[{NUMBER}, {NUMBER}\]"


def test_worked_example_runs_and_draws(tmp_path):
    figure = tmp_path / "unbinding.png"
    env = dict(os.environ, MPLBACKEND="Agg")
    done = subprocess.run(
        [sys.executable, str(EXAMPLE), "--plot", str(figure)],
        check=False,
        cwd=tmp_path,
        env=env,
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert done.returncode == 0, done.stderr
    assert "Warning" not in done.stderr, done.stderr
    out = done.stdout
    assert figure.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"

    # The samples add up to the module's means, the short run's censored
    # replicas continue to the long run's values, and the intervals keep the
    # barriers' order.
    assert out.count("bit for bit: True") == 2, out
    assert "ranks the barriers as the residence times do: True" in out
    rows = re.findall(rf"^\s+\d\.\d\s+{INTERVAL}\s+{INTERVAL}$", out, re.MULTILINE)
    assert len(rows) == 5, out
    for row in rows:
        tau, low, high, ramd, ramd_low, ramd_high = map(float, row)
        assert low <= tau <= high and ramd_low <= ramd <= ramd_high

    capped = re.search(rf"capped mean .* {INTERVAL}$", out, re.MULTILINE)
    censored = re.search(rf"censored estimate .* {INTERVAL}$", out, re.MULTILINE)
    long_run = re.search(rf"long run .* {INTERVAL}$", out, re.MULTILINE)
    assert capped and censored and long_run, out
    long_mean = float(long_run.group(1))
    # The capped mean is biased low beyond its own interval; the censored
    # estimate's interval covers the long run.
    assert float(capped.group(3)) < long_mean
    assert float(censored.group(2)) <= long_mean <= float(censored.group(3))


@pytest.fixture(scope="module")
def example():
    """The example as a module, for its panels (main() does not run)."""
    import importlib.util

    spec = importlib.util.spec_from_file_location("unbinding_workflow", EXAMPLE)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.fixture
def ax():
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots()
    yield ax
    plt.close(fig)


def test_time_axes_name_the_reduced_unit(example, ax):
    from types import SimpleNamespace

    estimate = SimpleNamespace(value=2.0, low=1.0, high=3.0)
    example.draw_residence(ax, [(0.0, estimate, estimate), (2.0, estimate, estimate)])
    assert ax.get_ylabel() == "time / $r_b^2/d_0$ (95 % interval)"


def test_the_escape_path_panel_has_axes_and_its_ends_marked(example, ax):
    path = [(0.0, 0.0, 0.0), (0.5, -0.25, 0.1), (1.0, 0.5, 0.0)]
    example.draw_escape_path(ax, path)
    assert (ax.get_xlabel(), ax.get_ylabel()) == ("x / r_b", "y / r_b")
    marked = {line.get_label(): line.get_xydata().tolist() for line in ax.get_lines()}
    assert marked["start"] == [[0.0, 0.0]]
    assert marked["escape"] == [[1.0, 0.5]]


def test_the_forest_panel_has_the_diagonal_and_its_r2(example, ax):
    import vesko

    truth, predicted = [1.0, 2.0, 3.0, 4.0], [1.5, 1.5, 3.5, 3.5]
    example.draw_forest(ax, truth, predicted)
    diagonal = next(line for line in ax.get_lines() if line.get_label() == "y = x")
    xs, ys = diagonal.get_data()
    assert list(xs) == list(ys) == [1.0, 4.0]
    assert ax.get_title() == f"forest on held-out pockets: R² = {vesko.r2_score(truth, predicted):.3f}"
