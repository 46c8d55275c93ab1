import pytest

# The child-process helpers of the tests here and under tools/ (this folder is
# on the path once this file is loaded): their asserts explain themselves too.
pytest.register_assert_rewrite("_childproc")


@pytest.fixture
def panic_type():
    """The exception type of fatal errors, found by provoking one."""
    import vesko

    try:
        vesko.free_diffusion_deff(float("nan"), 0.01, 10, 2)
    except BaseException as error:  # noqa: BLE001 - the type is what we are after
        return type(error)
    raise AssertionError("expected a fatal error")
