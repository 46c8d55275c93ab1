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
from sklearn.metrics import r2_score  # type: ignore[import-untyped, unused-ignore]
from sklearn.utils.validation import check_is_fitted  # type: ignore[import-untyped, unused-ignore]

import vesko

from . import forests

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
    values of ``forest_.predict_many``. With ``oob_score=True`` the fit also
    predicts each training row from the trees that did not draw it.

    Attributes
    ----------
    forest_ : vesko.Forest
        The fitted forest.
    n_features_in_ : int
        Number of features seen during :meth:`fit`.
    feature_names_in_ : ndarray of str
        Names of the features seen during :meth:`fit`, when ``X`` had string
        column names.
    feature_importances_ : ndarray of shape (n_features,)
        The impurity importances of the features (mean decrease in squared
        error, summing to 1): :func:`vesko_tools.forests.impurity_importances`
        on the fitted forest, the training data and ``seed``.
    oob_prediction_ : ndarray of shape (n_samples,)
        With ``oob_score=True``: each training row predicted by the trees
        whose bootstrap sample left it out, NaN where every tree drew it
        (:func:`vesko_tools.forests.oob_predictions`).
    oob_score_ : float
        With ``oob_score=True``: the R² of ``oob_prediction_`` over the rows
        that have one (NaN when none has).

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
        oob_score: bool = False,
    ) -> None:
        self.n_trees = n_trees
        self.max_depth = max_depth
        self.min_split = min_split
        self.mtry = mtry
        self.seed = seed
        self.oob_score = oob_score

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
        if not isinstance(self.oob_score, (bool, np.bool_)):
            raise ValueError(
                f"The 'oob_score' parameter of ForestRegressor must be an instance of 'bool'. "
                f"Got {self.oob_score!r} instead."
            )
        target = np.ascontiguousarray(target, dtype=np.float64)
        forest = vesko.Forest.fit(x, target, n_trees, max_depth, min_split, mtry, seed)
        self.feature_importances_ = forests.impurity_importances(forest, x, target, seed)
        if self.oob_score:
            self.oob_prediction_ = forests.oob_predictions(forest, x, target, seed)
            seen = ~np.isnan(self.oob_prediction_)
            self.oob_score_ = float(r2_score(target[seen], self.oob_prediction_[seen])) if seen.sum() > 1 else np.nan
        self.forest_ = forest
        return self

    def predict(
        self, X: ArrayLike, return_std: bool = False
    ) -> NDArray[np.float64] | tuple[NDArray[np.float64], NDArray[np.float64]]:
        """Predicted targets for the rows of ``X``, as a float64 array; with
        ``return_std=True`` also the standard deviation of the trees'
        predictions for each row (from
        :func:`vesko_tools.forests.tree_predictions`), as ``(mean, std)``."""
        check_is_fitted(self, "forest_")
        x = _validate_data(self, X, dtype=np.float64, reset=False)
        mean = np.asarray(self.forest_.predict_many(x), dtype=np.float64)
        if not return_std:
            return mean
        per_tree = forests.tree_predictions(self.forest_, x)
        std = per_tree.std(axis=1) if per_tree.shape[1] else np.zeros(len(mean))
        return mean, std
