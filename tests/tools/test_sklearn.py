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
    # Those of Forest.fit, then the estimator's own switch for out-of-bag scores.
    assert list(mine) == ["n_trees", "max_depth", "min_split", "mtry", "seed", "oob_score"]
    fitting = [name for name in mine if name != "oob_score"]
    assert {name: mine[name].default for name in fitting} == {name: fit[name].default for name in fitting}
    assert ForestRegressor().get_params() == {
        "n_trees": 200,
        "max_depth": 8,
        "min_split": 4,
        "mtry": 0,
        "seed": 0,
        "oob_score": False,
    }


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


def friedman(n=2000, seed=0):
    from sklearn.datasets import make_friedman1

    return make_friedman1(n_samples=n, n_features=20, noise=1.0, random_state=seed)


def test_feature_importances_rank_informative_features_first_and_agree_with_scikit_learn():
    from sklearn.ensemble import RandomForestRegressor

    from vesko_tools.forests import impurity_importances

    x, y = friedman()
    mine = ForestRegressor(n_trees=200, max_depth=8, min_split=2, seed=3).fit(x, y)
    assert mine.feature_importances_.tolist() == impurity_importances(mine.forest_, x, y, 3).tolist()
    assert set(np.argsort(mine.feature_importances_)[-5:]) == {0, 1, 2, 3, 4}
    theirs = RandomForestRegressor(n_estimators=200, max_depth=8, min_samples_split=2, random_state=0, n_jobs=-1)
    theirs.fit(x, y)
    assert set(np.argsort(theirs.feature_importances_)[-5:]) == {0, 1, 2, 3, 4}
    # Within sampling noise of each other (the informative ones weigh 0.05 to 0.4).
    assert np.abs(mine.feature_importances_ - theirs.feature_importances_).max() < 0.03


def test_out_of_bag_score():
    from sklearn.metrics import r2_score

    from vesko_tools.forests import oob_predictions

    x, y = friedman(600, seed=1)
    model = ForestRegressor(n_trees=60, oob_score=True, seed=4).fit(x, y)
    assert model.oob_prediction_.tolist() == oob_predictions(model.forest_, x, y, 4).tolist()
    assert not np.isnan(model.oob_prediction_).any()  # 60 trees leave every row out somewhere
    assert model.oob_score_ == r2_score(y, model.oob_prediction_)
    # An honest estimate: near the score on fresh rows.
    fresh_x, fresh_y = friedman(2000, seed=2)
    assert abs(model.oob_score_ - model.score(fresh_x, fresh_y)) < 0.08
    assert not hasattr(ForestRegressor(n_trees=5).fit(x, y), "oob_score_")
    with pytest.raises(ValueError) as error:
        ForestRegressor(oob_score="yes").fit(x, y)
    assert str(error.value) == (
        "The 'oob_score' parameter of ForestRegressor must be an instance of 'bool'. Got 'yes' instead."
    )


def test_predict_with_standard_deviation():
    from vesko_tools.forests import tree_predictions

    x, y = friedman(500)
    model = ForestRegressor(n_trees=30, seed=1).fit(x[:400], y[:400])
    mean, std = model.predict(x[400:], return_std=True)
    assert mean.tolist() == model.predict(x[400:]).tolist()
    assert std.tolist() == tree_predictions(model.forest_, x[400:]).std(axis=1).tolist()
    assert (std > 0).all()
    with pytest.raises(ValueError, match="X has 19 features, but ForestRegressor is expecting 20 features as input"):
        model.predict(x[:, 1:], return_std=True)
