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
    config.addinivalue_line(
        "markers", "slow: a minute or more (wheel and sdist builds, a file past 4 GiB); deselect with -m 'not slow'"
    )
