"""Builds one of the C++ benchmark programs with CMake, for the Python drivers."""

import pathlib
import subprocess

REPO = pathlib.Path(__file__).resolve().parent.parent


def build_benchmark(build_dir: pathlib.Path, target: str, cxx_flags: str = "") -> pathlib.Path:
    """Configures a Release build of the benchmarks in build_dir (with extra
    compiler flags cxx_flags), builds target, returns its path."""
    subprocess.run(
        [
            "cmake",
            "-S",
            str(REPO),
            "-B",
            str(build_dir),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DVESKO_BUILD_MODULE=OFF",
            "-DVESKO_BUILD_BENCHMARKS=ON",
            f"-DCMAKE_CXX_FLAGS={cxx_flags}",
        ],
        check=True,
        stdout=subprocess.DEVNULL,
    )
    subprocess.run(
        ["cmake", "--build", str(build_dir), "-j2", "--target", target], check=True, stdout=subprocess.DEVNULL
    )
    return build_dir / target
