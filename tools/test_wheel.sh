#!/usr/bin/env bash
# Tests what ships: installs one wheel, alone, into a fresh virtual environment
# outside the source tree and runs the Python test suite against it (from a
# copy of tests/, so that nothing of the source tree is importable), then the
# value and bit tests under every instruction set.
#
#     tools/test_wheel.sh WHEEL [PYTHON]
#
# The environment sees the interpreter's site-packages (numpy, scikit-learn,
# ...), so that the extras need no download where they are installed; vesko
# itself must come from the wheel, which the script checks.
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: tools/test_wheel.sh WHEEL [PYTHON]" >&2
  exit 2
fi
root="$(cd "$(dirname "$0")/.." && pwd)"
wheel="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
python="${2:-python3}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

"$python" -m venv --system-site-packages "$scratch/venv"
venv_python="$scratch/venv/bin/python"
# The extras are what a user installs; --force-reinstall --no-deps puts vesko
# itself into the environment even if the interpreter has another one.
"$venv_python" -m pip install --quiet "$wheel[test,tools]"
"$venv_python" -m pip install --quiet --force-reinstall --no-deps "$wheel"
# The tests and the examples some of them run; nothing else of the tree.
cp -r "$root/tests" "$root/examples" "$scratch/"
cd "$scratch/tests"
"$venv_python" - "$scratch/venv" <<'EOF'
import os, sys, vesko, vesko_tools
for module in (vesko, vesko_tools):
    where = os.path.realpath(module.__file__)
    assert where.startswith(os.path.realpath(sys.argv[1])), f"{module.__name__} comes from {where}, not the wheel"
print(f"vesko {vesko.__version__} from {os.path.dirname(vesko.__file__)}")
EOF
VESKO_ISA=portable "$venv_python" -c 'import vesko; print("import vesko under VESKO_ISA=portable:", vesko.__version__)'

"$venv_python" -m pytest -q -p no:cacheprovider .
for isa in portable avx2 avx512; do
  echo "VESKO_ISA=$isa"
  VESKO_ISA="$isa" "$venv_python" -m pytest -q -p no:cacheprovider \
    test_pocket.py test_diffusion.py test_ensemble.py test_forest.py test_r2_score.py
done
