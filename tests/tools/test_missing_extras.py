"""A submodule whose optional dependencies are missing names the extra that
installs them."""

import subprocess
import sys

import pytest

# Hides one distribution (an entry of None in sys.modules makes its import fail
# as if it were not installed), imports a submodule and prints the refusal.
CHILD = """
import sys
sys.modules[sys.argv[1]] = None
try:
    __import__(sys.argv[2])
except ImportError as refusal:
    print(type(refusal).__name__, refusal, sep=": ")
"""


@pytest.mark.parametrize(
    ("hidden", "module", "refusal"),
    [
        (
            "sklearn",
            "vesko_tools.sklearn",
            "vesko_tools.sklearn needs scikit-learn: pip install 'vesko[sklearn]' (or 'vesko[all]')",
        ),
        ("numpy", "vesko_tools.stats", "vesko_tools.stats needs numpy: pip install 'vesko[tools]'"),
    ],
)
def test_the_refusal_names_the_extra(hidden, module, refusal):
    done = subprocess.run([sys.executable, "-c", CHILD, hidden, module], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout == f"ImportError: {refusal}\n"
