"""Free and crowded diffusion from Python, and the memory budget of streamed ensembles."""

import math
import os
import subprocess
import sys

import pytest

import vesko

BUDGET_PREFIX = "a streamed ensemble fits the default 256 MiB budget: "


def budget_message(cap):
    return BUDGET_PREFIX + f'MemoryBudgetExceeded {{ what: "host ensemble", requested_bytes: 64, cap_bytes: {cap} }}'


def crowded(replicas=8, crowders=(), **kw):
    args = dict(
        d0=1.0, dt=1e-3, steps=200, replicas=replicas, box_l=10.0, crowders=list(crowders), sigma=1.0, eps=1.0, seed=3
    )
    args.update(kw)
    return vesko.crowded_diffusion_deff(**args)


def test_free_diffusion_recovers_d0():
    assert vesko.free_diffusion_deff(1.0, 0.01, 100, 20000) == pytest.approx(1.0, rel=0.03)
    assert vesko.free_diffusion_deff(0.5, 0.01, 50, 5000, seed=9) == pytest.approx(0.5, rel=0.05)


def test_free_diffusion_edge_values(panic_type):
    assert math.isnan(vesko.free_diffusion_deff(1.0, 0.01, 0, 10))
    assert math.isnan(vesko.free_diffusion_deff(1.0, 0.01, 10, 0))
    assert vesko.free_diffusion_deff(0.0, 0.01, 10, 10) == 0.0
    assert math.isnan(vesko.free_diffusion_deff(1.0, 0.0, 10, 10))
    assert vesko.free_diffusion_deff(1.0, 0.01, 10, 4) == vesko.free_diffusion_deff(1.0, 0.01, 10, 4, seed=0)
    for d0 in (-1.0, math.inf, math.nan):
        with pytest.raises(panic_type) as info:
            vesko.free_diffusion_deff(d0, 0.01, 10, 4)
        assert str(info.value) == "sigma is finite and non-negative: BadVariance"
    # no step taken, no check made
    assert math.isnan(vesko.free_diffusion_deff(-1.0, 0.01, 0, 4))


def test_empty_crowders_and_zero_sigma_are_free_diffusion():
    free = vesko.free_diffusion_deff(1.0, 1e-3, 200, 1, seed=3)
    assert crowded(replicas=1) == free  # with one replica both divisions give the same bits
    assert crowded(replicas=64) == pytest.approx(vesko.free_diffusion_deff(1.0, 1e-3, 200, 64, seed=3), rel=1e-14)
    lattice = vesko.cubic_lattice(10.0, 3)
    assert crowded(crowders=lattice, sigma=0.0) == crowded()


def test_crowded_edge_values(panic_type):
    assert math.isnan(crowded(steps=0))
    assert math.isnan(crowded(replicas=0))
    assert math.isnan(crowded(crowders=[(1.0, 1.0, 1.0)], box_l=0.0))
    with pytest.raises(panic_type) as info:
        crowded(d0=-1.0)
    assert str(info.value) == "sigma is finite and non-negative: BadVariance"


def test_crowders_slow_diffusion_down():
    box = 10.0
    lattice = vesko.cubic_lattice(box, 5)
    values = [crowded(replicas=200, steps=500, crowders=lattice, sigma=s, box_l=box) for s in (0.5, 1.2, 1.8)]
    phis = [vesko.volume_fraction(len(lattice), s, box) for s in (0.5, 1.2, 1.8)]
    assert phis == sorted(phis)
    assert values[0] > values[1] > values[2]
    assert values[2] < 0.8


@pytest.mark.parametrize("cap", ["10", "63", "0", " 0 ", "+63"])
def test_budget_below_one_replica_is_fatal(cap, monkeypatch, panic_type):
    monkeypatch.setenv("VESKO_MAX_BYTES", cap)
    for replicas in (0, 5):
        with pytest.raises(panic_type) as info:
            crowded(replicas=replicas)
        assert str(info.value) == budget_message(int(cap))
    monkeypatch.delenv("VESKO_MAX_BYTES")
    assert crowded(replicas=2) == crowded(replicas=2)


@pytest.mark.parametrize("value", ["-1", "256MiB", "1e6", "0x100", "", "+", "18446744073709551616", "6 4"])
def test_malformed_budget_falls_back_to_the_default(value, monkeypatch):
    expected = crowded()
    monkeypatch.setenv("VESKO_MAX_BYTES", value)
    assert crowded() == expected


def test_budget_is_read_on_every_call(monkeypatch, panic_type):
    monkeypatch.setenv("VESKO_MAX_BYTES", "64")
    one_per_chunk = crowded(replicas=7)
    monkeypatch.setenv("VESKO_MAX_BYTES", "1")
    with pytest.raises(panic_type):
        crowded(replicas=7)
    monkeypatch.setenv("VESKO_MAX_BYTES", "\u3000 1024\t")
    assert math.isfinite(crowded(replicas=7))
    monkeypatch.setenv("VESKO_MAX_BYTES", "+64")
    assert crowded(replicas=7) == one_per_chunk


RESULT_SCRIPT = (
    "import vesko; lattice = vesko.cubic_lattice(10.0, 4);"
    "print(vesko.crowded_diffusion_deff(1.0, 1e-3, 300, 37, 10.0, lattice, 1.5, 1.0, 11).hex(),"
    " vesko.free_diffusion_deff(1.0, 1e-3, 300, 37, 11).hex())"
)


@pytest.mark.parametrize("cap", [None, "+64", "1024"])
def test_results_do_not_depend_on_the_pool_size(cap):
    outputs = set()
    for threads in ("1", "2", "3"):
        env = dict(os.environ, RAYON_NUM_THREADS=threads)
        if cap is not None:
            env["VESKO_MAX_BYTES"] = cap
        run = subprocess.run([sys.executable, "-c", RESULT_SCRIPT], env=env, capture_output=True, text=True, check=True)
        outputs.add(run.stdout)
    assert len(outputs) == 1
