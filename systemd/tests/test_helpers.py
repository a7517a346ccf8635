"""The helper layer, called through the symbols that every systemd module
exports, so that each module's copy is shown to behave alike."""

import ctypes
import errno
import os
import socket
import struct
import sys
import time

import pytest

INT_MAX = 2**31 - 1


@pytest.mark.parametrize("r, message, exc, text, err", [
    (-errno.EINVAL, b"Bad thing", ValueError, "Bad thing", None),
    (-errno.EINVAL, None, OSError, None, errno.EINVAL),
    (-errno.ENOMEM, b"ignored", MemoryError, "Not enough memory", None),
    (-errno.ENOMEM, None, MemoryError, "Not enough memory", None),
    (-errno.ENOENT, b"ignored", OSError, None, errno.ENOENT),
], ids=["einval-message", "einval-bare", "enomem-message", "enomem-bare", "enoent"])
def test_set_error_raises(helpers, r, message, exc, text, err):
    with pytest.raises(exc) as info:
        helpers.set_error(r, None, message)
    assert type(info.value) is (exc if exc is not OSError else info.type)
    if text is not None:
        assert str(info.value) == text
    if err is not None:
        assert info.value.errno == err and info.value.strerror == os.strerror(err)
        assert info.value.filename is None


def test_set_error_names_the_path(helpers):
    with pytest.raises(FileNotFoundError) as info:
        helpers.set_error(-errno.ENOENT, b"/no/such", None)
    assert info.value.filename == "/no/such"


@pytest.mark.parametrize("r", [0, 1, 42])
def test_set_error_passes_success_through(helpers, r):
    assert helpers.set_error(r, None, b"unused") == r


def monotonic_usec():
    return time.clock_gettime_ns(time.CLOCK_MONOTONIC) // 1000


def test_absolute_timeout(helpers):
    assert helpers.absolute_timeout(2**64 - 1) == -1
    assert helpers.absolute_timeout(0) == 0
    assert helpers.absolute_timeout(monotonic_usec() - 10) == 0
    # Rounded up to whole milliseconds.
    assert helpers.absolute_timeout(monotonic_usec() + 1_500_000) == 1500
    assert helpers.absolute_timeout(monotonic_usec() + 1) in (0, 1)


@pytest.mark.parametrize("ahead", [2**31 * 1000 + 5, 2**42, 2**63])
def test_absolute_timeout_clamps_far_deadlines(helpers, ahead):
    # Truncated to 32 bits these would be negative or tiny.
    assert helpers.absolute_timeout(monotonic_usec() + ahead) == INT_MAX


@pytest.mark.parametrize("text, result", [
    ("0x10", 16), ("010", 8), ("0", 0), ("4294967295", 2**32 - 1), ("42", 42),
    ("-1", -errno.ERANGE), ("4294967296", -errno.ERANGE), ("-0", -errno.ERANGE),
    ("12abc", -errno.EINVAL), ("", -errno.EINVAL), ("x", -errno.EINVAL),
    ("99999999999999999999999", -errno.ERANGE),
])
def test_safe_atou(helpers, text, result):
    out = ctypes.c_uint(12345)
    r = helpers.safe_atou(text.encode(), ctypes.byref(out))
    if result >= 0:
        assert (r, out.value) == (0, result)
    else:
        assert r == result and out.value == 12345


def parse(helpers, text):
    buf = ctypes.create_string_buffer(28)
    length = ctypes.c_uint(0)
    r = helpers.parse_sockaddr(text.encode(), buf, ctypes.byref(length))
    if r < 0:
        return r
    raw = buf.raw
    family = struct.unpack("=H", raw[:2])[0]
    port = struct.unpack("!H", raw[2:4])[0]
    if family == socket.AF_INET:
        return ("inet", socket.inet_ntop(socket.AF_INET, raw[4:8]), port, length.value)
    assert family == socket.AF_INET6
    flow, = struct.unpack("=I", raw[4:8])
    scope, = struct.unpack("=I", raw[24:28])
    return ("inet6", socket.inet_ntop(socket.AF_INET6, raw[8:24]), port, flow, scope, length.value)


@pytest.mark.parametrize("text, result", [
    ("[::1]:80", ("inet6", "::1", 80, 0, 0, 28)),
    ("[::1]", ("inet6", "::1", 0, 0, 0, 28)),
    ("[fe80::1:2]:65535", ("inet6", "fe80::1:2", 65535, 0, 0, 28)),
    ("127.0.0.1:8080", ("inet", "127.0.0.1", 8080, 16)),
    ("1.2.3.4", ("inet", "1.2.3.4", 0, 16)),
    ("[::1]x", -errno.EINVAL),
    ("[::1", -errno.EINVAL),
    ("[::1]:0", -errno.EINVAL),
    ("[::1]:65536", -errno.EINVAL),
    ("[::1]:x", -errno.EINVAL),
    ("[not-an-address]:80", -errno.EINVAL),
    ("0", -errno.EINVAL),
    ("65536", -errno.EINVAL),
    ("x:0", -errno.EINVAL),
    ("1.2.3.4:-1", -errno.ERANGE),
    ("1.2.3.4:99999999999", -errno.ERANGE),
    ("no-such-interface-at-all", -errno.EINVAL),
    ("1.2.3", -errno.EINVAL),
], ids=lambda v: v if isinstance(v, str) else None)
def test_parse_sockaddr(helpers, text, result):
    assert parse(helpers, text) == result


@pytest.mark.parametrize("text", [
    "[" + "1" * 200 + "]:80",
    "[" + "0:" * 30 + ":1]",
    "1" * 300 + ":80",
    "lo" * 100,
], ids=["long-brackets", "long-ipv6", "long-host", "long-name"])
def test_parse_sockaddr_refuses_overlong_text(helpers, text):
    assert parse(helpers, text) == -errno.EINVAL


def test_parse_sockaddr_interfaces(helpers):
    lo = socket.if_nametoindex("lo")
    assert parse(helpers, "lo:22") == ("inet6", "::", 22, 0, lo, 28)
    assert parse(helpers, "lo") == ("inet6", "::", 0, 0, lo, 28)


def test_parse_sockaddr_bare_port_follows_ipv6_support(helpers):
    # This machine has IPv6 (/proc/net/if_inet6); the IPv4 form is shown
    # in a namespace where that file is hidden, below.
    assert os.path.exists("/proc/net/if_inet6")
    assert parse(helpers, "8080") == ("inet6", "::", 8080, 0, 0, 28)


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the sanitizer runtime cannot start without /proc")
def test_parse_sockaddr_bare_port_without_ipv6(namespace_child):
    # /proc/net/if_inet6 is hidden by an empty tmpfs over /proc.
    result = namespace_child("""
        import ctypes, _daemon, struct, socket
        lib = ctypes.PyDLL(_daemon.__file__)
        buf = ctypes.create_string_buffer(28)
        n = ctypes.c_uint()
        r = lib.parse_sockaddr(b"8080", buf, ctypes.byref(n))
        raw = buf.raw
        result = [r, struct.unpack("=H", raw[:2])[0] == socket.AF_INET,
                  struct.unpack("!H", raw[2:4])[0], raw[4:8].hex(), n.value]
    """, "mount -t tmpfs none /proc")
    assert result == [0, True, 8080, "00000000", 16]


def test_strv_clear_and_free(helpers):
    libc = ctypes.CDLL(None)
    libc.calloc.restype = ctypes.c_void_p
    libc.calloc.argtypes = [ctypes.c_size_t, ctypes.c_size_t]
    libc.strdup.restype = ctypes.c_void_p
    libc.strdup.argtypes = [ctypes.c_char_p]
    assert helpers.strv_clear(None) is None
    assert helpers.strv_free(None) is None

    vec = libc.calloc(4, ctypes.sizeof(ctypes.c_void_p))
    slots = (ctypes.c_void_p * 4).from_address(vec)
    for i, s in enumerate([b"a", b"bb", b"ccc"]):
        slots[i] = libc.strdup(s)
    assert helpers.strv_clear(vec) is None
    # The strings are gone, the array stays with an empty first slot.
    assert slots[0] is None
    assert helpers.strv_free(vec) is None


def test_cleanup_decrefs_when_set(helpers):
    obj = object()
    before = sys.getrefcount(obj)
    ctypes.pythonapi.Py_IncRef(ctypes.py_object(obj))
    assert sys.getrefcount(obj) == before + 1
    slot = ctypes.c_void_p(id(obj))
    helpers.cleanup_Py_DECREFp(ctypes.byref(slot))
    assert sys.getrefcount(obj) == before
    helpers.cleanup_Py_DECREFp(ctypes.byref(ctypes.c_void_p(None)))


@pytest.mark.parametrize("value, expected", [
    (None, None), ("pâth", "pâth".encode()), (b"raw\xff", b"raw\xff"),
])
def test_fs_converter(helpers, value, expected):
    slot = ctypes.c_void_p(None)
    # Success is any non-zero result (the interpreter's converter answers
    # that it supports the clean-up call).
    assert helpers.Unicode_FSConverter(value, ctypes.byref(slot)) != 0
    if expected is None:
        assert slot.value is None
    else:
        # The converter hands over a new reference, taken back here.
        got = ctypes.cast(slot, ctypes.py_object).value
        ctypes.pythonapi.Py_DecRef(ctypes.py_object(got))
        assert got == expected


def test_fs_converter_refuses_other_types(helpers):
    with pytest.raises(TypeError):
        helpers.Unicode_FSConverter(42, ctypes.byref(ctypes.c_void_p(None)))
