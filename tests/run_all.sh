#!/usr/bin/env bash
# Installs vesko with its test extras and runs every test: the C++ unit tests of
# the core (each runs every instruction set this processor has), then the
# Python tests against the installed package, and the value and bit tests once
# more under each instruction set.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

python3 -m pip install --quiet ".[test,tools]"

cmake -S . -B build/cpp-tests -DVESKO_BUILD_MODULE=OFF -DVESKO_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=Release \
  -DVESKO_WERROR="${VESKO_WERROR:-OFF}" >/dev/null
cmake --build build/cpp-tests -j "$(nproc)"
ctest --test-dir build/cpp-tests --output-on-failure

# Run from the tests folder so that `import vesko` finds the installed module.
cd "$root/tests"
python3 -m pytest -q -p no:cacheprovider .

# Every vector kernel end to end: VESKO_ISA picks the instruction set of a
# process (a set this processor lacks falls back to the widest it has).
for isa in portable avx2 avx512; do
  echo "VESKO_ISA=$isa"
  VESKO_ISA="$isa" python3 -m pytest -q -p no:cacheprovider \
    test_pocket.py test_diffusion.py test_ensemble.py test_forest.py test_r2_score.py
done
