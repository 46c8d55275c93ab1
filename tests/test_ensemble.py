"""The replica runner from Python: the same bits whatever the pool size."""

import os
import subprocess
import sys

import pytest

import vesko

MEANS = """
import struct, vesko
values = [
    vesko.mean_residence_time(2.0, 1.0, 1.0, 0.01, 100000, 5000, 3),
    vesko.tauramd_egress_time(2.0, 1.0, 1.0, 0.01, 4.0, 7, 100000, 3001, 3),
    vesko.mean_residence_time(0.5, 1.0, 1.0, 0.01, 100000, 1, 3),
]
print(" ".join(struct.pack("<d", v).hex() for v in values))
"""


def means_with_threads(threads):
    env = dict(os.environ)
    env["RAYON_NUM_THREADS"] = threads
    return subprocess.run([sys.executable, "-c", MEANS], env=env, check=True, capture_output=True, text=True).stdout


@pytest.mark.parametrize("threads", ["2", "3", "0", "many", " 2"])
def test_means_do_not_depend_on_the_pool_size(threads):
    assert means_with_threads(threads) == means_with_threads("1")


def test_repeated_calls_repeat_bit_for_bit():
    first = vesko.mean_residence_time(1.0, 1.0, 1.0, 0.01, 100000, 777, 12)
    assert vesko.mean_residence_time(1.0, 1.0, 1.0, 0.01, 100000, 777, 12) == first
