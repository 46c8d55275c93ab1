"""The Ziggurat tables checked in as literals are what their generator writes."""

import importlib.util
import pathlib

import pytest

GENERATOR = pathlib.Path(__file__).resolve().parent.parent / "src" / "rng" / "ziggurat_tables.py"


@pytest.fixture(scope="module")
def generator():
    if not GENERATOR.exists():
        pytest.skip("needs the source tree")
    spec = importlib.util.spec_from_file_location("ziggurat_tables", GENERATOR)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_the_checked_in_tables_are_regenerated_exactly(generator):
    assert generator.OUTPUT.read_text() == generator.render()


def test_the_tables_keep_their_defining_properties(generator):
    x, f = generator.tables()
    assert len(x) == len(f) == generator.LAYERS + 1
    assert x[0] == 3.91075795953709 and x[1] == generator.R == 3.654152885361009
    assert all(a > b for a, b in zip(x, x[1:])), "X strictly decreases"
    assert x[-1] == 0.0 and f[-1] == 1.0
    assert all(0.0 < v < 1.0 for v in f[:-1])
