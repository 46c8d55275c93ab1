#!/usr/bin/env bash
# Compiles C++ sources of the computation for the systems that cannot be run
# here (macOS on arm64 and x86-64, Windows on x86-64) with zig's cross
# toolchain (the ziglang package), warnings as errors. It proves that they
# compile against those systems' headers, not that they work there.
#
#     tests/check_other_platforms.sh          the platform layer and its users
#     tests/check_other_platforms.sh --all    every computation source
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
python3 -m pip install --quiet "ziglang==0.17.1"
# A cache of our own: zig's default one is shared by every user of the machine.
export ZIG_GLOBAL_CACHE_DIR="$root/build/zig-cache" ZIG_LOCAL_CACHE_DIR="$root/build/zig-cache"
out="$root/build/other-platforms"
mkdir -p "$out"

if [ "${1:-}" = "--all" ]; then
  sources=(src/{core,rng,ensemble,pocket,diffusion,forest,replicas}/*.cpp)
else
  sources=(src/core/platform_*.cpp src/core/physical_memory.cpp src/ensemble/worker_pool.cpp)
fi
targets=(aarch64-macos x86_64-macos x86_64-windows-gnu)

for target in "${targets[@]}"; do
  printf '%s\n' "${sources[@]}" |
    xargs -P "$(nproc)" -I{} sh -c 'python3 -m ziglang c++ -target "$1" -std=c++20 -O1 -Wall -Wextra -Werror \
      -ffp-contract=off -fno-fast-math -Isrc -c "$2" -o "$3/$1-$(basename "$2" .cpp).o"' _ "$target" {} "$out"
  echo "compiled for $target: ${#sources[@]} sources"
done
