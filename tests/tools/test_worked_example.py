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
