#!/usr/bin/env bash
# Runs the value and bit tests of an aarch64 wheel under qemu-aarch64, with the
# aarch64 Python of tools/aarch64_python.sh. The wheel is unpacked into a
# folder of its own on the path (that Python has no pip), and the tests run
# from a copy of tests/, so that nothing of the source tree is importable.
#
#     tools/test_wheel_aarch64.sh WHEEL [ROOT]     (default build/aarch64-root)
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: tools/test_wheel_aarch64.sh WHEEL [ROOT]" >&2
  exit 2
fi
root_dir="$(cd "$(dirname "$0")/.." && pwd)"
wheel="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
target="$(cd "${2:-$root_dir/build/aarch64-root}" && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

python3 -m zipfile -e "$wheel" "$scratch/site"
cp -r "$root_dir/tests" "$scratch/tests"
cd "$scratch/tests"
# The interpreter is a script that starts it under qemu and names itself as
# its argv[0], so that sys.executable is the script again: the tests' child
# interpreters run under qemu too, with no binfmt_misc registration needed.
mkdir -p "$scratch/bin"
cat >"$scratch/bin/python3" <<EOF
#!/bin/sh
exec qemu-aarch64-static -L "$target" -0 "\$0" "$target/usr/bin/python3.11" "\$@"
EOF
chmod +x "$scratch/bin/python3"
export PYTHONPATH="$scratch/site" PYTHONDONTWRITEBYTECODE=1
run() { "$scratch/bin/python3" "$@"; }
run -c 'import platform, vesko; print("vesko", vesko.__version__, "on", platform.machine(), "from", vesko.__file__)'
VESKO_ISA=portable run -c 'import vesko; print("import vesko under VESKO_ISA=portable:", vesko.__version__)'
started=$SECONDS
read -r -a tests <<<"${VESKO_AARCH64_TESTS:-test_pocket.py test_diffusion.py test_ensemble.py test_forest.py test_r2_score.py}"
run -m pytest -q -p no:cacheprovider "${tests[@]}"
echo "aarch64 value tests under qemu: $((SECONDS - started)) s"
