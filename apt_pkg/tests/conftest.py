"""Fixtures of the apt_pkg suite: the private package world, the library
initialised against it in this process, and child interpreters."""

import functools

import pytest

from testsupport.aptworld import AptWorld
from testsupport.child import run_python


@pytest.fixture(scope="session")
def apt_world(tmp_path_factory):
    return AptWorld(tmp_path_factory.mktemp("aptworld"))


@pytest.fixture(scope="session")
def apt_system(apt_world):
    """apt_pkg, initialised once per test process against the world."""
    import apt_pkg

    apt_world.activate()
    apt_pkg.init()
    return apt_pkg


@pytest.fixture
def child(apt_world):
    """run_python with APT_CONFIG pointing at the world."""
    return functools.partial(run_python, env=apt_world.env)


@pytest.fixture
def init_error():
    """The apt_pkg.Error text that init (or another start-up call) raises in
    a child whose APT_CONFIG is the given file, or None if it succeeds."""
    def run(config, call="init"):
        return run_python(f"""
            import apt_pkg
            try:
                apt_pkg.{call}()
            except apt_pkg.Error as e:
                result = str(e)
        """, env={"APT_CONFIG": str(config)}).result
    return run
