"""The two native modules load one computation library from beside them, so a
moved installation still works, and `import vesko` needs nothing else."""

import pathlib
import shutil
import subprocess
import sys
import textwrap

import vesko


def test_import_vesko_loads_no_companion_dependency():
    code = "import sys, vesko; vesko.mean_residence_time(1.0, 1.0, 1.0, 1e-3, 10, 4); print(sorted(m for m in ('numpy', 'vesko_tools') if m in sys.modules))"
    out = subprocess.run([sys.executable, "-c", code], check=True, capture_output=True, text=True).stdout
    assert out.strip() == "[]"


def test_a_moved_installation_finds_its_libraries(tmp_path):
    site = pathlib.Path(vesko.__file__).parent
    for name in ("vesko.libs", "vesko_tools"):
        shutil.copytree(site / name, tmp_path / name, ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copy2(vesko.__file__, tmp_path)
    script = textwrap.dedent(
        f"""
        import sys
        sys.path.insert(0, {str(tmp_path)!r})
        import vesko
        from vesko_tools import replicas
        assert vesko.__file__.startswith({str(tmp_path)!r}), vesko.__file__
        s = replicas.first_passage_times(2.0, 1.0, 1.0, 1e-3, 500, 33, seed=4)
        print(replicas.tree_sum(s.values) / 33 == vesko.mean_residence_time(2.0, 1.0, 1.0, 1e-3, 500, 33, seed=4))
        """
    )
    # -s: not the user's site; the system's numpy stays importable.
    run = subprocess.run(
        [sys.executable, "-s", "-c", script], check=False, capture_output=True, text=True, cwd=tmp_path
    )
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == "True"


def test_the_installed_distribution_carries_its_licence():
    from importlib import metadata

    dist = metadata.distribution("vesko")
    licences = [f for f in dist.files or () if f.name == "LICENSE"]
    assert licences, "no LICENSE in the installed distribution"
    assert licences[0].read_text().startswith("MIT License")
