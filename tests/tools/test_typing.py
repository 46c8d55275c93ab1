"""Type checkers see vesko's types through the vesko-stubs package of the wheel
and vesko_tools's own inline types."""

import importlib.metadata
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

pytest.importorskip("mypy")
pytest.importorskip("numpy")

ROOT = Path(__file__).resolve().parents[2]

USER_SCRIPT = """\
    import numpy as np
    import vesko
    import vesko_tools

    tau: str = vesko.mean_residence_time(4.0, 1.0, 1.0, 1e-3, 1000, 10)
    reveal_type(vesko.escape_path(4.0, 1.0, 1.0, 1e-3, 0.0, 0, 100, 1))
    reveal_type(vesko.cubic_lattice(10.0, 2))
    reveal_type(vesko.binding_free_energy(1.0, 4.0, n=100))
    reveal_type(vesko.gpu_available())
    forest = vesko.Forest.fit([[1.0], [2.0]], [1.0, 2.0], n_trees=5, seed=1)
    reveal_type(forest)
    reveal_type(forest.predict([1.5]))
    reveal_type(forest.predict_many([(1.5,), [2]]))
    reveal_type(vesko_tools.__version__)
    rows = np.zeros((4, 2))
    vesko.Forest.fit(rows, rows[:, 0]).predict(rows[0])
    vesko.crowded_diffusion_deff(1.0, 1e-3, 10, 2, 10.0, [[0.0, 0.0, 0.0]], 1.0, 1.0)
    vesko.cubic_lattice(10.0, 2.5)
    vesko.r2_score([1.0], "abc")
    vesko.free_diffusion_deff(1.0, 1e-3, 10, 2, sed=1)
    from vesko_tools.forests import from_bytes, to_bytes
    reveal_type(from_bytes(bytearray(to_bytes(forest))))
    to_bytes(1.5)
"""


@pytest.fixture(scope="module")
def mypy_report(tmp_path_factory):
    """`mypy --strict` on a user's script, outside the source tree so that only
    the installed package is seen."""
    folder = tmp_path_factory.mktemp("user")
    (folder / "user.py").write_text(textwrap.dedent(USER_SCRIPT))
    command = [
        sys.executable,
        "-m",
        "mypy",
        "--strict",
        "--no-error-summary",
        "--cache-dir",
        str(ROOT / "build" / "mypy-cache"),
        "user.py",
    ]
    result = subprocess.run(command, cwd=folder, capture_output=True, text=True, timeout=300)
    assert result.returncode == 1, result.stdout + result.stderr
    report = {}
    for entry in result.stdout.splitlines():
        place, _, message = entry.partition(": ")
        if message.startswith("error:") or message.startswith("note: Revealed type"):
            report.setdefault(int(place.split(":")[1]), []).append(message)
    return report


def test_the_wheel_ships_the_stub_package_and_the_typed_marker():
    files = {str(path) for path in importlib.metadata.files("vesko")}
    assert {"vesko-stubs/__init__.pyi", "vesko_tools/py.typed"} <= files


@pytest.mark.parametrize(
    "line, report",
    [
        (
            5,
            'error: Incompatible types in assignment (expression has type "float", variable has type "str")  [assignment]',
        ),
        (6, 'note: Revealed type is "list[tuple[float, float, float]]"'),
        (7, 'note: Revealed type is "list[tuple[float, float, float]]"'),
        (8, 'note: Revealed type is "float"'),
        (9, 'note: Revealed type is "bool"'),
        (11, 'note: Revealed type is "vesko.Forest"'),
        (12, 'note: Revealed type is "float"'),
        (13, 'note: Revealed type is "list[float]"'),
        (14, 'note: Revealed type is "str"'),
        (16, None),  # numpy arrays are sequences to the module
        (
            17,
            'error: List item 0 has incompatible type "list[float]"; expected "tuple[SupportsFloat | SupportsIndex, SupportsFloat | SupportsIndex, SupportsFloat | SupportsIndex]"  [list-item]',
        ),
        (
            18,
            'error: Argument 2 to "cubic_lattice" has incompatible type "float"; expected "SupportsIndex"  [arg-type]',
        ),
        (
            19,
            'error: Argument 2 to "r2_score" has incompatible type "str"; expected "_SequenceLike[SupportsFloat | SupportsIndex]"  [arg-type]',
        ),
        (20, 'error: Unexpected keyword argument "sed" for "free_diffusion_deff"; did you mean "seed"?  [call-arg]'),
        (22, 'note: Revealed type is "vesko.Forest"'),
        (23, 'error: Argument 1 to "to_bytes" has incompatible type "float"; expected "Forest"  [arg-type]'),
    ],
)
def test_mypy_strict_reads_the_installed_types(mypy_report, line, report):
    assert mypy_report.get(line, []) == ([report] if report else [])


def test_stubs_agree_with_the_compiled_module(tmp_path):
    # CI runs the same check over vesko_tools too (.ci/run), which takes longer.
    command = [sys.executable, "-m", "mypy.stubtest", "vesko", "--mypy-config-file", str(ROOT / "pyproject.toml")]
    result = subprocess.run(command, cwd=tmp_path, capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stdout + result.stderr
