"""Fixtures of the systemd suite: journal files written from export-format
text by systemd-journal-remote, their expected contents, journalctl's view
of them, and access to the helper layer exported by each module."""

import ctypes
import os
import subprocess
import sys

import pytest

# The journal helpers sit beside this file; test modules import them too.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from journalfiles import BASE_REALTIME, BOOT_A, Entry, Journal, make_entries  # noqa: E402


@pytest.fixture(scope="session")
def sample_journal(tmp_path_factory):
    """The two-boot journal; the first boot written by one run of the
    writer, the second appended by another. Tests must not change it."""
    entries = make_entries()
    j = Journal(str(tmp_path_factory.mktemp("journal")), [])
    j.append(entries[:3])
    j.append(entries[3:])
    return j


@pytest.fixture
def fresh_journal(tmp_path):
    """A journal of one entry that a test may append to."""
    j = Journal(str(tmp_path), [])
    j.append([Entry(BASE_REALTIME, 1_000_000, BOOT_A, [("MESSAGE", "start")])])
    return j


@pytest.fixture
def reader(sample_journal):
    import _reader
    with _reader._Reader(0, files=[sample_journal.path]) as r:
        yield r


MODULES = ["_daemon", "_reader", "login", "id128"]


@pytest.fixture(params=MODULES)
def helpers(request):
    """The helper layer as exported by each module that links it."""
    module = __import__(request.param)
    lib = ctypes.PyDLL(module.__file__)
    lib.set_error.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p]
    lib.set_error.restype = ctypes.c_int
    lib.absolute_timeout.argtypes = [ctypes.c_uint64]
    lib.absolute_timeout.restype = ctypes.py_object
    lib.safe_atou.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_uint)]
    lib.safe_atou.restype = ctypes.c_int
    lib.parse_sockaddr.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_uint)]
    lib.parse_sockaddr.restype = ctypes.c_int
    lib.strv_clear.argtypes = [ctypes.c_void_p]
    lib.strv_clear.restype = ctypes.c_void_p
    lib.strv_free.argtypes = [ctypes.c_void_p]
    lib.strv_free.restype = ctypes.c_void_p
    lib.cleanup_Py_DECREFp.argtypes = [ctypes.c_void_p]
    lib.cleanup_Py_DECREFp.restype = None
    lib.Unicode_FSConverter.argtypes = [ctypes.py_object, ctypes.c_void_p]
    lib.Unicode_FSConverter.restype = ctypes.c_int
    return lib


@pytest.fixture
def namespace_child():
    """Run a snippet in a child interpreter inside a private mount
    namespace, after the shell commands setup (mounts that only the child
    sees); returns the snippet's result."""
    import json
    import sys
    import textwrap

    from testsupport import child

    def run(code, setup):
        source = child._PROLOGUE + textwrap.dedent(code) + child._EPILOGUE
        proc = subprocess.run(
            ["unshare", "--mount", "--propagation", "private", "sh", "-c",
             f'{setup} && exec "$0" -c "$1"', sys.executable, source],
            capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)
        assert proc.returncode == 0, proc.stderr
        return json.loads(proc.stdout.partition(child._MARK)[2])
    return run
