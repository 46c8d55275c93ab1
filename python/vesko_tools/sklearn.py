"""A scikit-learn regressor over :class:`vesko.Forest`, for pipelines, cross
validation and grid searches (needs scikit-learn)."""

from __future__ import annotations

import importlib.util
import numbers
from typing import TYPE_CHECKING, Any

# Checked first: scikit-learn brings numpy along.
if importlib.util.find_spec("sklearn") is None:
    raise ImportError("vesko_tools.sklearn needs scikit-learn: pip install 'vesko[sklearn]' (or 'vesko[all]')")

import numpy as np
from numpy.typing import ArrayLike, NDArray
from sklearn.base import BaseEstimator, RegressorMixin  # type: ignore[import-untyped, unused-ignore]
from sklearn.utils.validation import check_is_fitted  # type: ignore[import-untyped, unused-ignore]

import vesko

try:
    from sklearn.utils.validation import validate_data as _validate_data  # type: ignore[import-untyped, unused-ignore]
except ImportError:  # pragma: no cover - scikit-learn before 1.6

    def _validate_data(estimator: Any, /, *args: Any, **kwargs: Any) -> Any:
        return estimator._validate_data(*args, **kwargs)


__all__ = ["ForestRegressor"]

_MAX_UNSIGNED = 2**64 - 1


class ForestRegressor(RegressorMixin, BaseEstimator):  # type: ignore[misc, unused-ignore]
    """Random-forest regressor over CART trees, :class:`vesko.Forest` behind the
    scikit-learn estimator interface.

    Parameters are those of :meth:`vesko.Forest.fit`, with its defaults:
    ``n_trees`` bootstrap-resampled trees of depth at most ``max_depth``, nodes
    with fewer than ``min_split`` rows are not split, ``mtry`` features are
    tried at each split (0: every feature), and ``seed`` fixes the bootstrap
    samples and feature orders. Fitting is deterministic: the same data and
    parameters give the same forest, and :meth:`predict` returns exactly the
    values of ``forest_.predict_many``.

    Attributes
    ----------
    forest_ : vesko.Forest
        The fitted forest.
    n_features_in_ : int
        Number of features seen during :meth:`fit`.
    feature_names_in_ : ndarray of str
        Names of the features seen during :meth:`fit`, when ``X`` had string
        column names.

    Notes
    -----
    ``fit`` takes no ``sample_weight``, and the forest predicts a single
    target. A fitted estimator can be pickled, copied and saved with joblib,
    its forest in the saved form of :mod:`vesko_tools.forests`.
    """

    def __init__(
        self,
        n_trees: int = 200,
        max_depth: int = 8,
        min_split: int = 4,
        mtry: int = 0,
        seed: int = 0,
    ) -> None:
        self.n_trees = n_trees
        self.max_depth = max_depth
        self.min_split = min_split
        self.mtry = mtry
        self.seed = seed

    if TYPE_CHECKING:
        # Made by scikit-learn's metadata routing when the class is created,
        # because `score` takes `sample_weight`.
        def set_score_request(self, *, sample_weight: bool | str | None = "$UNCHANGED$") -> ForestRegressor:
            return self

    def _checked_params(self) -> tuple[int, int, int, int, int]:
        values = []
        for name in ("n_trees", "max_depth", "min_split", "mtry", "seed"):
            value = getattr(self, name)
            if (
                not isinstance(value, numbers.Integral)
                or isinstance(value, bool)
                or not 0 <= int(value) <= _MAX_UNSIGNED
            ):
                raise ValueError(
                    f"The '{name}' parameter of ForestRegressor must be an integer "
                    f"in the range [0, 2**64 - 1]. Got {value!r} instead."
                )
            values.append(int(value))
        return values[0], values[1], values[2], values[3], values[4]

    def fit(self, X: ArrayLike, y: ArrayLike) -> ForestRegressor:
        """Fit the forest on the rows of ``X`` (n_samples, n_features) with
        targets ``y`` (n_samples,); returns the estimator."""
        n_trees, max_depth, min_split, mtry, seed = self._checked_params()
        x, target = _validate_data(self, X, y, dtype=np.float64, y_numeric=True)
        # The forest reads float64 arrays in place, entry for entry as their
        # lists of floats.
        self.forest_ = vesko.Forest.fit(x, target.astype(np.float64), n_trees, max_depth, min_split, mtry, seed)
        return self

    def predict(self, X: ArrayLike) -> NDArray[np.float64]:
        """Predicted targets for the rows of ``X``, as a float64 array."""
        check_is_fitted(self, "forest_")
        x = _validate_data(self, X, dtype=np.float64, reset=False)
        return np.asarray(self.forest_.predict_many(x), dtype=np.float64)
