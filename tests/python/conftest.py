import gc

import pytest


@pytest.fixture
def collect():
    """Runs the cyclic collector twice, so that anything unreachable is gone."""

    def run():
        gc.collect()
        gc.collect()

    return run
