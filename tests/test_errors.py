"""Fatal errors, the device entry points, and the module staying usable."""

import subprocess
import sys

import pytest

import vesko

GPU_MESSAGE = (
    "this vesko wheel was built without GPU support (the `gpu` feature); use crowded_diffusion_deff for the CPU path"
)


def test_panic_exception_nature(panic_type):
    assert panic_type.__name__ == "PanicException"
    assert panic_type.__module__ == "pyo3_runtime"
    assert panic_type.__bases__ == (BaseException,)
    assert not issubclass(panic_type, Exception)
    assert "BaseException" in panic_type.__doc__
    assert not hasattr(vesko, "PanicException")
    with pytest.raises(panic_type) as info:
        vesko.free_diffusion_deff(float("nan"), 0.01, 10, 2)
    assert str(info.value) == "sigma is finite and non-negative: BadVariance"
    assert info.value.args == ("sigma is finite and non-negative: BadVariance",)


def test_panic_is_not_caught_by_except_exception():
    caught_by = None
    try:
        try:
            vesko.free_diffusion_deff(float("nan"), 0.01, 10, 2)
        except Exception:  # noqa: BLE001
            caught_by = "Exception"
    except BaseException:  # noqa: BLE001
        caught_by = "BaseException"
    assert caught_by == "BaseException"


def test_fatal_error_writes_a_diagnostic(capfd, panic_type):
    with pytest.raises(panic_type):
        vesko.free_diffusion_deff(float("inf"), 0.01, 10, 2)
    err = capfd.readouterr().err
    assert "sigma is finite and non-negative: BadVariance" in err
    assert ".cpp:" in err  # the source location


def test_capacity_overflow_and_memory(panic_type):
    for n in (2**22, 2**21, 10**6):  # n^3 wraps 64 bits, or exceeds one array
        with pytest.raises(panic_type) as info:
            vesko.cubic_lattice(1.0, n)
        assert str(info.value) == "capacity overflow"
    with pytest.raises(MemoryError):
        vesko.cubic_lattice(1.0, 700_000)  # storable in principle, not on this machine
    assert vesko.cubic_lattice(2.0, 1) == [(1.0, 1.0, 1.0)]


def test_gpu_available():
    assert vesko.gpu_available() is False
    assert vesko.gpu_available() is False
    with pytest.raises(TypeError) as info:
        vesko.gpu_available(1)
    assert str(info.value).endswith("gpu_available() takes no arguments (1 given)")


@pytest.mark.parametrize(
    "extra",
    [{}, {"precision": "f64"}, {"precision": "anything"}, {"vram_fraction": 7.0}, {"seed": 3, "precision": "f32"}],
)
def test_gpu_variant_refuses_after_converting(extra, monkeypatch):
    monkeypatch.setenv("VESKO_MAX_BYTES", "10")  # no ensemble is sized
    with pytest.raises(RuntimeError) as info:
        vesko.crowded_diffusion_deff_gpu(1.0, 0.01, 10, 2, 10.0, [], 1.0, 1.0, **extra)
    assert type(info.value) is RuntimeError
    assert str(info.value) == GPU_MESSAGE


def test_gpu_variant_conversion_errors_come_first():
    with pytest.raises(TypeError) as info:
        vesko.crowded_diffusion_deff_gpu(1.0, 0.01, 10, 2, 10.0, [[0.0, 0.0, 0.0]], 1.0, 1.0)
    assert str(info.value) == "argument 'crowders': 'list' object is not an instance of 'tuple'"
    with pytest.raises(OverflowError):
        vesko.crowded_diffusion_deff_gpu(1.0, 0.01, 10, -2, 10.0, [], 1.0, 1.0)


def test_import_in_a_fresh_interpreter():
    code = "import vesko; print(vesko.__all__[0], vesko.__all__[-1], vesko.gpu_available())"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.split() == ["__version__", "Forest", "False"]
