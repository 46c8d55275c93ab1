"""The files derived from the catalogue of observables are what its generator
writes, and the catalogue, the native module and the Python package agree."""

import importlib.util
import pathlib
import sys

import pytest

GENERATOR = pathlib.Path(__file__).resolve().parent.parent / "src" / "replicas" / "generate_observables.py"


@pytest.fixture(scope="module")
def generator():
    if not GENERATOR.exists():
        pytest.skip("needs the source tree")
    spec = importlib.util.spec_from_file_location("generate_observables", GENERATOR)
    module = importlib.util.module_from_spec(spec)
    sys.modules[spec.name] = module  # its dataclasses look their module up
    spec.loader.exec_module(module)
    return module


def test_the_generated_files_are_up_to_date(generator):
    stale = [str(path.relative_to(generator.ROOT)) for path in generator.stale()]
    assert stale == [], "run: python src/replicas/generate_observables.py"


def test_every_generated_file_carries_generated_in_its_path(generator):
    for path in generator.outputs():
        if path.suffix != ".pyi":
            assert "generated" in str(path.relative_to(generator.ROOT))


def test_the_installed_package_has_every_observable_of_the_catalogue(generator):
    replicas = pytest.importorskip("vesko_tools.replicas")
    from vesko_tools import _native

    for observable in generator.catalogue():
        for suffix in ("values", "values_at", "sum"):
            assert callable(getattr(_native, f"{observable.prefix}_{suffix}"))
        assert observable.sampler in replicas.__all__
        assert getattr(replicas, observable.sampler).__module__ == "vesko_tools.replicas"
        if observable.companion_mean:
            assert observable.mean in replicas.__all__
