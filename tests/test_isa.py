"""VESKO_ISA picks the instruction set of the vector kernels for a process; the
results carry the same bits whichever it picks, and no value is an error."""

import os
import re
import subprocess
import sys

import pytest

# Long enough to cross refills, tail and wedge draws, the residence lanes'
# relaunches, and split scores in every lane width.
VALUES = """
import vesko
lattice = vesko.cubic_lattice(10.0, 3)
rows = [[((i * 7919) % 101) / 10.0, ((i * 104729) % 37) / 3.0, (i % 5) * 1.0] for i in range(300)]
targets = [r[0] * 2.0 - r[1] + (r[2] > 2) for r in rows]
values = [
    vesko.mean_residence_time(2.0, 1.0, 1.0, 0.01, 3000, 257, 7),
    vesko.mean_residence_time(3.0, 2.0, 3.0, 0.05, 400, 65, 1),
    vesko.tauramd_egress_time(2.0, 1.0, 1.0, 0.01, 4.0, 7, 3000, 65, 7),
    vesko.free_diffusion_deff(1.0, 1e-3, 300, 37, 7),
    vesko.crowded_diffusion_deff(1.0, 1e-3, 200, 9, 10.0, lattice, 1.5, 1.0, 7),
]
values += [c for point in vesko.escape_path(2.0, 1.0, 1.0, 0.01, 2.0, 5, 5000, 7, 7) for c in point]
values += vesko.Forest.fit(rows, targets, n_trees=10, mtry=2, seed=3).predict_many(rows[:40])
print(" ".join(v.hex() for v in values))
"""


KNOWN = ["portable", "avx2", "avx512", ""]
UNKNOWN = ["AVX2", "sse9", "avx512 "]
WIDEST_NAME = r"(portable|avx2|avx512)"


def unknown_warning(isa):
    """The one warning an unknown value gives, as a pattern (the set that
    serves instead is the widest this processor has)."""
    return re.escape(f"VESKO_ISA='{isa}' names no instruction set (portable, avx2, avx512); using ") + WIDEST_NAME


def run_with(isa, code):
    env = dict(os.environ)
    if isa is None:
        env.pop("VESKO_ISA", None)
    else:
        env["VESKO_ISA"] = isa
    done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return done


def values_with(isa):
    done = run_with(isa, VALUES)
    if isa in UNKNOWN:
        # Python shows the warning as "<where>: RuntimeWarning: <text>".
        assert re.fullmatch(r"[^\n]*: RuntimeWarning: " + unknown_warning(isa) + r"\n(?:[^\n]*\n)?", done.stderr)
    else:
        assert done.stderr == ""
    return done.stdout


@pytest.fixture(scope="module")
def widest():
    return values_with(None)


@pytest.mark.parametrize("isa", KNOWN + UNKNOWN)
def test_every_instruction_set_gives_the_same_bits(isa, widest):
    assert values_with(isa) == widest


# Imports the module twice over (a second module object from the same library)
# and prints every warning raised meanwhile.
WARNINGS = """
import importlib.util, warnings
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    import vesko
    spec = importlib.util.find_spec("vesko")
    spec.loader.exec_module(importlib.util.module_from_spec(spec))
    vesko.free_diffusion_deff(1.0, 1e-3, 30, 3, 7)
for w in caught:
    print(w.category.__name__, w.message, sep=": ")
"""


@pytest.mark.parametrize("isa", [None, *KNOWN, *UNKNOWN])
def test_an_unknown_value_warns_once_per_process(isa):
    printed = run_with(isa, WARNINGS).stdout
    if isa in UNKNOWN:
        assert re.fullmatch("RuntimeWarning: " + unknown_warning(isa) + "\n", printed)
    else:
        assert printed == ""
