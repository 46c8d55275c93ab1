# Types of the compiled module `vesko`, for type checkers and editors.

from typing import Final, NoReturn, Protocol, SupportsFloat, SupportsIndex, TypeAlias, TypeVar, final

from typing_extensions import Buffer

_T_co = TypeVar("_T_co", covariant=True)

class _SequenceLike(Protocol[_T_co]):
    # What the module reads as a sequence: a length and items by index, as a
    # list, a tuple, bytes or a one-dimensional numpy array offer.
    def __len__(self) -> int: ...
    def __getitem__(self, index: int, /) -> _T_co: ...

# A real number: a float, an int or anything with __float__ or __index__.
_Real: TypeAlias = SupportsFloat | SupportsIndex
# An unsigned 64-bit integer: an int or anything with __index__.
_Unsigned: TypeAlias = SupportsIndex
_Floats: TypeAlias = _SequenceLike[_Real]
_Rows: TypeAlias = _SequenceLike[_SequenceLike[_Real]]
# Crowder centres are tuples, or the rows of a two-dimensional float64 or
# float32 array of three columns; lists of three numbers are refused.
_Triples: TypeAlias = _SequenceLike[tuple[_Real, _Real, _Real]] | Buffer
_Point: TypeAlias = tuple[float, float, float]

__version__: Final[str]
__all__ = [
    "__version__",
    "free_diffusion_deff",
    "crowded_diffusion_deff",
    "cubic_lattice",
    "volume_fraction",
    "mean_residence_time",
    "binding_free_energy",
    "tauramd_egress_time",
    "escape_path",
    "r2_score",
    "gpu_available",
    "crowded_diffusion_deff_gpu",
    "Forest",
]

def free_diffusion_deff(d0: _Real, dt: _Real, steps: _Unsigned, replicas: _Unsigned, seed: _Unsigned = 0) -> float: ...
def crowded_diffusion_deff(
    d0: _Real,
    dt: _Real,
    steps: _Unsigned,
    replicas: _Unsigned,
    box_l: _Real,
    crowders: _Triples,
    sigma: _Real,
    eps: _Real,
    seed: _Unsigned = 0,
) -> float: ...
def cubic_lattice(box_l: _Real, n: _Unsigned) -> list[_Point]: ...
def volume_fraction(n_crowders: _Unsigned, sigma: _Real, box_l: _Real) -> float: ...
def mean_residence_time(
    barrier: _Real, r_b: _Real, d0: _Real, dt: _Real, max_steps: _Unsigned, replicas: _Unsigned, seed: _Unsigned = 0
) -> float: ...
def binding_free_energy(
    r_b: _Real, well_depth: _Real, kt: _Real = 1.0, v0: _Real = 1.0, n: _Unsigned = 4000
) -> float: ...
def tauramd_egress_time(
    barrier: _Real,
    r_b: _Real,
    d0: _Real,
    dt: _Real,
    accel: _Real,
    reorient_steps: _Unsigned,
    max_steps: _Unsigned,
    replicas: _Unsigned,
    seed: _Unsigned = 0,
) -> float: ...
def escape_path(
    barrier: _Real,
    r_b: _Real,
    d0: _Real,
    dt: _Real,
    accel: _Real,
    reorient_steps: _Unsigned,
    max_steps: _Unsigned,
    stride: _Unsigned,
    seed: _Unsigned = 0,
) -> list[_Point]: ...
def r2_score(y_true: _Floats, y_pred: _Floats) -> float: ...
def gpu_available() -> bool: ...

# This wheel has no device path: the call always raises RuntimeError.
def crowded_diffusion_deff_gpu(
    d0: _Real,
    dt: _Real,
    steps: _Unsigned,
    replicas: _Unsigned,
    box_l: _Real,
    crowders: _Triples,
    sigma: _Real,
    eps: _Real,
    seed: _Unsigned = 0,
    precision: str = "f32",
    vram_fraction: _Real = 0.5,
) -> NoReturn: ...

@final
class Forest:
    """A random-forest regressor over CART trees; instances come only from
    :meth:`fit` (calling the class raises TypeError)."""

    @staticmethod
    def fit(
        x: _Rows,
        y: _Floats,
        n_trees: _Unsigned = 200,
        max_depth: _Unsigned = 8,
        min_split: _Unsigned = 4,
        mtry: _Unsigned = 0,
        seed: _Unsigned = 0,
    ) -> Forest: ...
    def predict(self, x: _Floats) -> float: ...
    def predict_many(self, x: _Rows) -> list[float]: ...
