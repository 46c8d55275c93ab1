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
    barrier: float, r_b: float, d0: float, dt: float, max_steps: int, seed: int, indices: Buffer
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
    indices: Buffer,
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
def free_values_at(d0: float, dt: float, steps: int, seed: int, indices: Buffer) -> _Sample: ...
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
    indices: Buffer,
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
def tree_sum(data: Buffer) -> float: ...
def max_bytes() -> int: ...
def streamed_chunk_length() -> int: ...
def pool_identity() -> tuple[int, int]: ...
def forest_to_bytes(forest: vesko.Forest) -> bytes: ...
def forest_from_bytes(data: Buffer) -> vesko.Forest: ...

class PanicException(BaseException): ...
