import gc

import pytest


@pytest.fixture
def collect():
    """Runs the cyclic collector twice, so that anything unreachable is gone."""

    def run():
        gc.collect()
        gc.collect()

    return run


def pytest_configure(config):
    config.addinivalue_line("markers", "slow: builds the wheel and the sdist; deselect with -m 'not slow'")
