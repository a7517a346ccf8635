"""The apt_inst module frame: its names, types and start-up."""

import pytest

import apt_inst
import apt_pkg
from testsupport.child import run_python

NAMES = ["ArMember", "ArArchive", "DebFile", "TarFile", "TarMember", "__FileFd"]


def test_module_contents():
    assert apt_inst.__doc__.startswith("Functions for working with ar/tar archives and .deb "
                                       "packages.\n\n")
    assert apt_inst.Error is apt_pkg.Error
    assert issubclass(apt_inst.Error, SystemError)
    for name in NAMES:
        assert getattr(apt_inst, name).__name__ == name
        assert getattr(apt_inst, name).__module__ == "apt_inst"
    assert issubclass(apt_inst.DebFile, apt_inst.ArArchive)


@pytest.mark.parametrize("name", NAMES)
def test_types_are_final(name):
    with pytest.raises(TypeError):
        type("Sub", (getattr(apt_inst, name),), {})


@pytest.mark.parametrize("name", ["ArMember", "TarMember", "__FileFd"])
def test_members_are_not_constructible(name):
    with pytest.raises(TypeError):
        getattr(apt_inst, name)()


def test_import_needs_apt_pkg():
    res = run_python("""
        import sys
        sys.modules["apt_pkg"] = None
        try:
            import apt_inst
        except ImportError as e:
            result = "ImportError"
    """)
    assert res.result == "ImportError"


def test_import_before_apt_pkg_shares_its_error():
    res = run_python("""
        import apt_inst
        import apt_pkg
        try:
            apt_inst.ArArchive("/nonexistent")
        except apt_pkg.Error as e:
            result = [apt_inst.Error is apt_pkg.Error, str(e)]
    """)
    assert res.result[0] is True
    assert res.result[1].startswith("E:")
