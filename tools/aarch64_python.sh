#!/usr/bin/env bash
# Sets up an aarch64 Debian 12 folder (no chroot, nothing configured: the
# packages are only unpacked) with Python 3.11, its headers, pytest,
# hypothesis and numpy: the headers serve tools/build_wheels.sh's aarch64
# cross build, the interpreter tools/test_wheel_aarch64.sh's tests under
# qemu-aarch64. Needs root for debootstrap; installs debootstrap and
# qemu-user-static with apt-get when missing.
#
#     tools/aarch64_python.sh [ROOT]      (default build/aarch64-root)
set -euo pipefail
root_dir="$(cd "$(dirname "$0")/.." && pwd)"
target="${1:-$root_dir/build/aarch64-root}"
mirror="${DEBIAN_MIRROR:-http://deb.debian.org/debian}"

if ! command -v debootstrap >/dev/null || ! command -v qemu-aarch64-static >/dev/null; then
  apt-get update -qq && apt-get install -y -qq debootstrap qemu-user-static >/dev/null
fi
if [ ! -x "$target/usr/bin/python3.11" ]; then
  started=$SECONDS
  # --foreign: download and unpack only, nothing of the target runs here.
  debootstrap --arch=arm64 --foreign --variant=minbase \
    --include=python3,python3-pytest,python3-numpy,python3-hypothesis,libpython3.11-dev \
    bookworm "$target" "$mirror" >/dev/null
  # The packages debootstrap left unpacked for its second stage.
  for deb in "$target"/var/cache/apt/archives/*.deb; do
    dpkg-deb -x "$deb" "$target"
  done
  # numpy finds BLAS and LAPACK through links that package scripts make.
  for lib in blas lapack; do
    ln -sf "$lib/lib$lib.so.3" "$target/usr/lib/aarch64-linux-gnu/lib$lib.so.3"
  done
  echo "aarch64 root: $((SECONDS - started)) s"
fi
qemu-aarch64-static -L "$target" "$target/usr/bin/python3.11" -c \
  'import platform, sys, numpy, pytest; print("aarch64 Python:", platform.machine(), sys.version.split()[0])'
