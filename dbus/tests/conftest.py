"""Fixtures of the _ductwork suite: libdbus itself through ctypes (to check
our rules against the library's), child interpreters for per-process state
and for cases where libdbus would abort, and a comparison of values that
looks at their D-Bus types and variant levels as well."""

import ctypes
import pytest

from testsupport.child import run_python

import _ductwork
import dbus


@pytest.fixture(scope="session")
def libdbus():
    lib = ctypes.CDLL("libdbus-1.so.3")
    for name in ("dbus_validate_bus_name", "dbus_validate_member", "dbus_validate_interface",
                 "dbus_validate_error_name", "dbus_validate_path"):
        fn = getattr(lib, name)
        fn.argtypes = [ctypes.c_char_p, ctypes.c_void_p]
        fn.restype = ctypes.c_uint
    return lib


@pytest.fixture
def child(monkeypatch):
    """run_python in an environment where libdbus's failed argument checks
    abort the child (its default), so that any abort shows as a failure."""
    monkeypatch.delenv("DBUS_FATAL_WARNINGS", raising=False)
    return run_python


@pytest.fixture
def method_call():
    """A fresh method call with an empty body."""
    return _ductwork.MethodCallMessage("com.example.Dest", "/com/example/obj",
                                       "com.example.Iface", "Method")


@pytest.fixture(scope="session")
def same():
    return _same


def _same(a, b):
    """a and b are equal, of the same type, with the same variant level and
    container signature, all the way down."""
    if type(a) is not type(b):
        return False
    if getattr(a, "variant_level", 0) != getattr(b, "variant_level", 0):
        return False
    if isinstance(a, (list, dict, tuple)) and getattr(a, "signature", None) != getattr(
            b, "signature", None):
        return False
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(_same(a[k], b[k]) for k in a)
    if isinstance(a, (list, tuple)):
        return len(a) == len(b) and all(_same(x, y) for x, y in zip(a, b))
    return a == b
