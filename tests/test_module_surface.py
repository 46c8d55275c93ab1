import inspect

import pytest

import vesko

NAMES = [
    "__version__",
    "free_diffusion_deff",
    "crowded_diffusion_deff",
    "cubic_lattice",
    "volume_fraction",
    "mean_residence_time",
    "binding_free_energy",
    "tauramd_egress_time",
    "escape_path",
    "r2_score",
    "gpu_available",
    "crowded_diffusion_deff_gpu",
    "Forest",
]

SIGNATURES = {
    "free_diffusion_deff": "(d0, dt, steps, replicas, seed=0)",
    "crowded_diffusion_deff": "(d0, dt, steps, replicas, box_l, crowders, sigma, eps, seed=0)",
    "cubic_lattice": "(box_l, n)",
    "volume_fraction": "(n_crowders, sigma, box_l)",
    "mean_residence_time": "(barrier, r_b, d0, dt, max_steps, replicas, seed=0)",
    "binding_free_energy": "(r_b, well_depth, kt=1.0, v0=1.0, n=4000)",
    "tauramd_egress_time": "(barrier, r_b, d0, dt, accel, reorient_steps, max_steps, replicas, seed=0)",
    "escape_path": "(barrier, r_b, d0, dt, accel, reorient_steps, max_steps, stride, seed=0)",
    "r2_score": "(y_true, y_pred)",
    "gpu_available": "()",
    "crowded_diffusion_deff_gpu": "(d0, dt, steps, replicas, box_l, crowders, sigma, eps, seed=0, "
    "precision='f32', vram_fraction=0.5)",
}

DOC_FIRST_LINES = {
    "free_diffusion_deff": "Free-tracer effective diffusion coefficient, `MSD / (6 t)`, which recovers",
    "crowded_diffusion_deff": "Effective diffusion of a tracer among fixed crowder spheres (excluded volume",
    "cubic_lattice": "`n^3` crowder centres on a cubic lattice spanning a box of side `box_l`.",
    "volume_fraction": "Crowder volume fraction `phi` for `n` spheres of diameter `sigma` in the box.",
    "mean_residence_time": "Mean residence time (`1 / k_off`): the average first-passage time out of the",
    "binding_free_energy": "Binding free energy of the pocket: the thermodynamic partner of the kinetic",
    "tauramd_egress_time": "Mean tauRAMD egress time under a reoriented random-acceleration force of",
    "escape_path": "Record one escape trajectory (positions every `stride` steps) from the pocket",
    "r2_score": "Coefficient of determination of a prediction against the truth.",
    "gpu_available": "Whether GPU acceleration is usable from this wheel: it was built with the",
    "crowded_diffusion_deff_gpu": "GPU-accelerated crowded effective diffusion: the same observable as",
}


def test_version_doc_and_all():
    assert vesko.__version__ == "0.3.0"
    assert vesko.__doc__ == ""
    assert vesko.__all__ == NAMES
    module_attrs = [name for name in vars(vesko) if name in NAMES]
    assert module_attrs == NAMES  # installed in this order


@pytest.mark.parametrize("name", sorted(SIGNATURES))
def test_function_signature_and_binding(name):
    function = getattr(vesko, name)
    assert str(inspect.signature(function)) == SIGNATURES[name]
    assert type(function).__name__ == "builtin_function_or_method"
    assert function.__self__ is vesko
    assert function.__module__ == "vesko"
    assert function.__name__ == name
    assert function.__doc__.splitlines()[0] == DOC_FIRST_LINES[name]
    assert not function.__doc__.endswith("\n")


def test_full_docstrings():
    assert vesko.binding_free_energy.__doc__ == (
        "Binding free energy of the pocket: the thermodynamic partner of the kinetic\n"
        "barrier. The bound well has depth `well_depth` below bulk; `dG` is the\n"
        "configurational Boltzmann integral over the bound basin against standard-state\n"
        "volume `v0`, in the energy units of `kt` (`k_B T`). Deeper well, stronger\n"
        "binding. `n` is the radial quadrature resolution."
    )
    assert vesko.crowded_diffusion_deff_gpu.__doc__ == (
        "GPU-accelerated crowded effective diffusion: the same observable as\n"
        '[`crowded_diffusion_deff`], run on the device. `precision` is `"f32"`\n'
        '(throughput, default) or `"f64"` (the correctness reference). The batch is\n'
        "sized to `vram_fraction` of free device memory. Raises `RuntimeError` if the\n"
        "wheel lacks GPU support or no CUDA device is present."
    )


def test_defaults_shown_by_inspect():
    params = inspect.signature(vesko.binding_free_energy).parameters
    assert [params[k].default for k in ("kt", "v0", "n")] == [1.0, 1.0, 4000]
    params = inspect.signature(vesko.crowded_diffusion_deff_gpu).parameters
    assert params["precision"].default == "f32"
    assert params["vram_fraction"].default == 0.5
    for function in (getattr(vesko, n) for n in SIGNATURES):
        kinds = {p.kind for p in inspect.signature(function).parameters.values()}
        assert kinds <= {inspect.Parameter.POSITIONAL_OR_KEYWORD}


def test_forest_class_surface():
    cls = vesko.Forest
    assert cls.__module__ == "builtins"
    assert cls.__name__ == cls.__qualname__ == "Forest"
    assert cls.__bases__ == (object,)
    assert cls.__doc__ == (
        "A random-forest regressor over CART trees, for predicting `log k_off` (or any\n"
        "scalar target) from system descriptors."
    )
    assert str(inspect.signature(cls.fit)) == "(x, y, n_trees=200, max_depth=8, min_split=4, mtry=0, seed=0)"
    assert cls.predict.__text_signature__ == "($self, x)"
    assert cls.predict_many.__text_signature__ == "($self, x)"
    assert list(inspect.signature(cls.predict).parameters) == ["self", "x"]
    assert cls.predict.__doc__ == "Predict the target for one descriptor row."
    assert cls.predict_many.__doc__ == "Predict the target for many descriptor rows."
    assert isinstance(inspect.getattr_static(cls, "fit"), staticmethod)
    with pytest.raises(TypeError) as info:
        cls()
    assert str(info.value) == "cannot create 'builtins.Forest' instances"
    with pytest.raises(TypeError) as info:
        cls([[1.0]], [1.0])
    assert str(info.value) == "cannot create 'builtins.Forest' instances"


def test_the_version_is_the_package_version():
    from importlib.metadata import version

    assert vesko.__version__ == version("vesko")


# Arguments for the required parameters of each function with defaults; the
# defaults are read from the signatures.
REQUIRED_ARGUMENTS = {
    "free_diffusion_deff": (1.0, 0.01, 20, 3),
    "crowded_diffusion_deff": (1.0, 0.01, 20, 3, 10.0, [(5.0, 5.0, 5.0)], 1.0, 1.0),
    "mean_residence_time": (2.0, 1.0, 1.0, 0.01, 200, 5),
    "binding_free_energy": (1.3, 2.0),
    "tauramd_egress_time": (2.0, 1.0, 1.0, 0.01, 3.0, 4, 200, 5),
    "escape_path": (2.0, 1.0, 1.0, 0.01, 3.0, 4, 200, 3),
}


@pytest.mark.parametrize("name", sorted(REQUIRED_ARGUMENTS))
def test_an_omitted_argument_takes_the_default_its_signature_shows(name):
    function = getattr(vesko, name)
    required = REQUIRED_ARGUMENTS[name]
    defaults = {
        p.name: p.default
        for p in inspect.signature(function).parameters.values()
        if p.default is not inspect.Parameter.empty
    }
    assert defaults
    assert repr(function(*required)) == repr(function(*required, **defaults))


def test_forest_fit_takes_the_defaults_its_signature_shows():
    x = [[float(i % 7), float(i % 3)] for i in range(40)]
    y = [row[0] - row[1] for row in x]
    defaults = {
        p.name: p.default
        for p in inspect.signature(vesko.Forest.fit).parameters.values()
        if p.default is not inspect.Parameter.empty
    }
    assert list(defaults) == ["n_trees", "max_depth", "min_split", "mtry", "seed"]
    assert vesko.Forest.fit(x, y).predict_many(x) == vesko.Forest.fit(x, y, **defaults).predict_many(x)


def test_the_device_variant_converts_its_defaults_before_refusing():
    arguments = REQUIRED_ARGUMENTS["crowded_diffusion_deff"]
    defaults = {
        p.name: p.default
        for p in inspect.signature(vesko.crowded_diffusion_deff_gpu).parameters.values()
        if p.default is not inspect.Parameter.empty
    }
    for keywords in ({}, defaults):
        with pytest.raises(RuntimeError, match="built without GPU support"):
            vesko.crowded_diffusion_deff_gpu(*arguments, **keywords)
