"""The scikit-learn estimator over vesko.Forest."""

import inspect

import pytest

np = pytest.importorskip("numpy")
pytest.importorskip("sklearn")

from sklearn.model_selection import GridSearchCV, KFold, cross_val_score  # noqa: E402
from sklearn.pipeline import make_pipeline  # noqa: E402
from sklearn.preprocessing import StandardScaler  # noqa: E402
from sklearn.utils.estimator_checks import parametrize_with_checks  # noqa: E402

import vesko  # noqa: E402
from vesko_tools.sklearn import ForestRegressor  # noqa: E402


def descriptors(n=120, seed=0):
    """Rows of pocket descriptors and a log k_off that depends on two of them."""
    rng = np.random.default_rng(seed)
    x = rng.uniform(0.0, 1.0, (n, 4))
    y = -4.0 * x[:, 0] + 2.0 * x[:, 1] ** 2 + 0.05 * rng.normal(size=n)
    return x, y


@parametrize_with_checks([ForestRegressor()])
def test_scikit_learn_estimator_checks(estimator, check):
    check(estimator)


def test_defaults_are_those_of_forest_fit():
    fit = inspect.signature(vesko.Forest.fit).parameters
    mine = inspect.signature(ForestRegressor).parameters
    assert list(mine) == ["n_trees", "max_depth", "min_split", "mtry", "seed"]
    assert {name: p.default for name, p in mine.items()} == {name: fit[name].default for name in mine}
    assert ForestRegressor().get_params() == {"n_trees": 200, "max_depth": 8, "min_split": 4, "mtry": 0, "seed": 0}


@pytest.mark.parametrize("dtype", [np.float64, np.float32, np.int64])
def test_predictions_are_the_bits_of_predict_many(dtype):
    x, y = descriptors()
    x = (x * 100).astype(dtype) if dtype is np.int64 else x.astype(dtype)
    params = dict(n_trees=30, max_depth=5, min_split=3, mtry=2, seed=7)
    estimator = ForestRegressor(**params)
    assert estimator.fit(x, y) is estimator
    forest = vesko.Forest.fit(x.tolist(), y.tolist(), **params)
    predicted = estimator.predict(x[:40])
    assert predicted.dtype == np.float64
    assert predicted.tolist() == forest.predict_many(x[:40].tolist())
    assert estimator.n_features_in_ == 4


def test_array_layouts_give_the_same_bits():
    x, y = descriptors()
    params = dict(n_trees=20, max_depth=6, seed=2)
    expected = ForestRegressor(**params).fit(x, y).predict(x).tolist()
    wide = np.hstack([x, x])
    for layout in (np.asfortranarray(x), wide[:, :4], np.ascontiguousarray(x[::-1])[::-1]):
        assert ForestRegressor(**params).fit(layout, y).predict(layout).tolist() == expected


def test_pipeline_cross_validation_and_grid_search():
    x, y = descriptors(160)
    pipeline = make_pipeline(StandardScaler(), ForestRegressor(n_trees=30))
    folds = KFold(4, shuffle=True, random_state=0)
    scores = cross_val_score(pipeline, x, y, cv=folds)
    assert scores.shape == (4,) and np.all(scores > 0.8)
    assert np.array_equal(scores, cross_val_score(pipeline, x, y, cv=folds))
    search = GridSearchCV(ForestRegressor(n_trees=20), {"max_depth": [1, 6], "mtry": [0, 1]}, cv=folds)
    search.fit(x, y)
    assert search.best_params_["max_depth"] == 6
    assert search.best_estimator_.predict(x).tolist() == vesko.Forest.fit(
        x.tolist(), y.tolist(), n_trees=20, **search.best_params_
    ).predict_many(x.tolist())


def test_feature_names_are_kept_and_checked():
    pd = pytest.importorskip("pandas")
    x, y = descriptors()
    frame = pd.DataFrame(x, columns=["barrier", "radius", "polarity", "depth"])
    estimator = ForestRegressor(n_trees=10).fit(frame, y)
    assert list(estimator.feature_names_in_) == ["barrier", "radius", "polarity", "depth"]
    with pytest.raises(ValueError, match="feature names"):
        estimator.predict(frame[["radius", "barrier", "polarity", "depth"]])


@pytest.mark.parametrize(
    "params, message",
    [
        (
            {"n_trees": -1},
            "The 'n_trees' parameter of ForestRegressor must be an integer in the range [0, 2**64 - 1]. Got -1 instead.",
        ),
        (
            {"mtry": 1.5},
            "The 'mtry' parameter of ForestRegressor must be an integer in the range [0, 2**64 - 1]. Got 1.5 instead.",
        ),
        (
            {"seed": True},
            "The 'seed' parameter of ForestRegressor must be an integer in the range [0, 2**64 - 1]. Got True instead.",
        ),
        (
            {"seed": 2**64},
            f"The 'seed' parameter of ForestRegressor must be an integer in the range [0, 2**64 - 1]. Got {2**64} instead.",
        ),
    ],
)
def test_refused_parameters(params, message):
    x, y = descriptors(20)
    with pytest.raises(ValueError) as error:
        ForestRegressor(**params).fit(x, y)
    assert str(error.value) == message
    assert ForestRegressor(seed=2**64 - 1, n_trees=3).fit(x, y).predict(x).shape == (20,)
