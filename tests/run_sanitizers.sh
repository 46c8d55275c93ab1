#!/usr/bin/env bash
# Builds the C++ unit tests of the core under sanitizers, each set in its own
# build folder, and runs them: AddressSanitizer with UndefinedBehaviorSanitizer
# (memory errors, leaks, undefined behaviour), then ThreadSanitizer (data races
# in the worker pool and the kernels it runs).
#
#     tests/run_sanitizers.sh [address,undefined] [thread]   (default: both)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
jobs="$(nproc)"
sets=("$@")
[ ${#sets[@]} -eq 0 ] && sets=(address,undefined thread)

for set in "${sets[@]}"; do
  dir="build/cpp-tests-${set//,/-}"
  started=$SECONDS
  cmake -S . -B "$dir" -DVESKO_BUILD_MODULE=OFF -DVESKO_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DVESKO_SANITIZE="$set" >/dev/null
  # The build's warnings go to a log, shown only when the build fails.
  if ! cmake --build "$dir" -j "$jobs" >"$dir/build.log" 2>&1; then
    cat "$dir/build.log"
    exit 1
  fi
  # Allocation tests expect std::bad_alloc, not a sanitizer's abort; a forked
  # child of a threaded test must live on under ThreadSanitizer.
  ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  TSAN_OPTIONS=halt_on_error=1:die_after_fork=0:second_deadlock_stack=1 \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
  echo "sanitizers $set: $((SECONDS - started)) s"
done
