# The companion's native part; use vesko_tools.replicas instead.
from collections.abc import Sequence

from typing_extensions import Buffer

import vesko

_Sample = tuple[bytearray, bytearray | None]
_Crowders = Sequence[tuple[float, float, float]]

def first_passage_values(
    barrier: float, r_b: float, d0: float, dt: float, max_steps: int, seed: int, first: int, count: int
) -> _Sample: ...
def first_passage_values_at(
    barrier: float, r_b: float, d0: float, dt: float, max_steps: int, seed: int, indices: bytes
) -> _Sample: ...
def first_passage_sum(
    barrier: float, r_b: float, d0: float, dt: float, max_steps: int, seed: int, first: int, count: int
) -> float: ...
def egress_values(
    barrier: float,
    r_b: float,
    d0: float,
    dt: float,
    accel: float,
    reorient_steps: int,
    max_steps: int,
    seed: int,
    first: int,
    count: int,
) -> _Sample: ...
def egress_values_at(
    barrier: float,
    r_b: float,
    d0: float,
    dt: float,
    accel: float,
    reorient_steps: int,
    max_steps: int,
    seed: int,
    indices: bytes,
) -> _Sample: ...
def egress_sum(
    barrier: float,
    r_b: float,
    d0: float,
    dt: float,
    accel: float,
    reorient_steps: int,
    max_steps: int,
    seed: int,
    first: int,
    count: int,
) -> float: ...
def free_values(d0: float, dt: float, steps: int, seed: int, first: int, count: int) -> _Sample: ...
def free_values_at(d0: float, dt: float, steps: int, seed: int, indices: bytes) -> _Sample: ...
def free_sum(d0: float, dt: float, steps: int, seed: int, first: int, count: int) -> float: ...
def crowded_values(
    d0: float,
    dt: float,
    steps: int,
    box_l: float,
    crowders: _Crowders,
    sigma: float,
    eps: float,
    seed: int,
    first: int,
    count: int,
) -> _Sample: ...
def crowded_values_at(
    d0: float,
    dt: float,
    steps: int,
    box_l: float,
    crowders: _Crowders,
    sigma: float,
    eps: float,
    seed: int,
    indices: bytes,
) -> _Sample: ...
def crowded_sum(
    d0: float,
    dt: float,
    steps: int,
    box_l: float,
    crowders: _Crowders,
    sigma: float,
    eps: float,
    seed: int,
    first: int,
    count: int,
) -> float: ...
def tree_sum(data: bytes) -> float: ...
def max_bytes() -> int: ...
def streamed_chunk_length() -> int: ...
def pool_identity() -> tuple[int, int]: ...
def forest_to_bytes(forest: vesko.Forest) -> bytes: ...
def forest_from_bytes(data: Buffer) -> vesko.Forest: ...
def forest_tree_predictions(forest: vesko.Forest, x: Buffer, n_rows: int, width: int) -> tuple[bytearray, int]: ...
def forest_impurity_importances(
    forest: vesko.Forest, x: Buffer, n_rows: int, width: int, y: Buffer, seed: int
) -> bytearray: ...
def forest_oob_predictions(
    forest: vesko.Forest, x: Buffer, n_rows: int, width: int, y: Buffer, seed: int
) -> bytearray: ...
def forest_bootstrap_sample(n_rows: int, tree: int, seed: int) -> bytearray: ...
def group_times(times: Buffer, escaped: Buffer) -> tuple[bytearray, bytearray, bytearray]: ...
def resample_off_rates(
    times: Buffer, escaped: Buffer, counts: Buffer, cap: float, tail_start: float, seed: int, first: int, n: int
) -> bytearray: ...
def resample_means(times: Buffer, escaped: Buffer, counts: Buffer, seed: int, first: int, n: int) -> bytearray: ...
def resample_counts(times: Buffer, escaped: Buffer, counts: Buffer, seed: int, resample: int) -> bytearray: ...
def ks_exponential_distance(sorted: Buffer, mean: float) -> float: ...
def ks_exponential_exceedances(n: int, threshold: float, seed: int, first: int, draws: int) -> int: ...
def ks_exponential_null_distance(n: int, seed: int, draw: int) -> float: ...
