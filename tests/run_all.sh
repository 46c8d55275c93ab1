#!/usr/bin/env bash
# Installs vesko with its test extras and runs every test: the C++ unit tests of
# the core, then the Python tests against the installed package.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

python3 -m pip install --quiet ".[test,tools]"

cmake -S . -B build/cpp-tests -DVESKO_BUILD_MODULE=OFF -DVESKO_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/cpp-tests -j "$(nproc)"
ctest --test-dir build/cpp-tests --output-on-failure

# Run from the tests folder so that `import vesko` finds the installed module.
cd "$root/tests"
python3 -m pytest -q -p no:cacheprovider .
