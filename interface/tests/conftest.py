"""Fixtures of the interface suite: the native module (proven in use by the
package), the declaration world, and child interpreters."""

import os
import sys
import textwrap

import pytest

from testsupport.child import run_python

TESTS_DIR = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, TESTS_DIR)


@pytest.fixture(scope="session")
def native():
    import _orrery_interface_coptimizations as module
    from orrery.interface import interface

    assert interface.SpecificationBase is module.SpecificationBase, "package runs pure Python"
    return module


@pytest.fixture(scope="session")
def world(native):
    import interface_scenarios
    return interface_scenarios


@pytest.fixture
def child():
    """run_python with the scenario module importable; pure=True runs the
    package in pure Python."""
    def run(code, pure=False, check=True):
        env = {"ORRERY_INTERFACE_PURE": "1" if pure else ""}
        return run_python(f"import sys\nsys.path.insert(0, {TESTS_DIR!r})\n" + textwrap.dedent(code),
                          env=env, check=check)
    return run
