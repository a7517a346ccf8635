"""_daemon: readiness notification on our own NOTIFY_SOCKET, socket
activation with our own LISTEN_* variables, descriptor type tests on real
sockets, FIFOs and message queues, and booted() in a mount namespace."""

import array
import ctypes
import os
import socket
import subprocess
import sys
import uuid

import pytest

import _daemon
from testsupport.child import run_python


def test_module_frame():
    assert _daemon.__doc__.splitlines()[0] == "Python interface to the libsystemd-daemon library."
    assert _daemon.LISTEN_FDS_START == 3
    assert _daemon.__version__ == "234"


@pytest.fixture
def notify_socket(tmp_path, monkeypatch):
    """A datagram socket that receives what notify() sends, with the
    sender's credentials; NOTIFY_SOCKET points at it for the test."""
    path = str(tmp_path / "notify")
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    sock.bind(path)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_PASSCRED, 1)
    sock.settimeout(10)
    monkeypatch.setenv("NOTIFY_SOCKET", path)
    yield sock
    sock.close()


def receive(sock):
    """(message bytes, sender pid, received descriptors)."""
    msg, ancdata, _, _ = sock.recvmsg(4096, socket.CMSG_SPACE(12) + socket.CMSG_SPACE(64 * 4))
    pid, fds = None, []
    for level, kind, data in ancdata:
        if level == socket.SOL_SOCKET and kind == socket.SCM_CREDENTIALS:
            pid = int.from_bytes(data[:4], sys.byteorder)
        elif level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS:
            a = array.array("i")
            a.frombytes(data[:len(data) - len(data) % a.itemsize])
            fds.extend(a)
    return msg, pid, fds


@pytest.mark.parametrize("status", [
    "READY=1", "STATUS=Working hard\nMAINPID=1", "STATUS=grüße ✓",
], ids=["ready", "two-lines", "utf-8"])
def test_notify_delivers_the_status(notify_socket, status):
    assert _daemon.notify(status) is True
    msg, pid, fds = receive(notify_socket)
    assert msg == status.encode()
    assert fds == []


def test_notify_with_pid_sends_that_pid(notify_socket):
    # As root we may speak for another process: the kernel checks the
    # credentials, and the receiver sees the pid given.
    other = subprocess.Popen(["sleep", "30"])
    try:
        assert _daemon.notify("READY=1", pid=other.pid)
        msg, pid, _ = receive(notify_socket)
        assert (msg, pid) == (b"READY=1", other.pid)
    finally:
        other.kill()
        other.wait()
    assert _daemon.notify("WATCHDOG=1", pid=os.getpid())
    assert receive(notify_socket)[:2] == (b"WATCHDOG=1", os.getpid())


def test_notify_passes_descriptors(notify_socket):
    r, w = os.pipe()
    try:
        assert _daemon.notify("FDSTORE=1", fds=[w, w])
        msg, _, fds = receive(notify_socket)
        assert msg == b"FDSTORE=1" and len(fds) == 2
        # The received descriptors are the pipe's write end.
        os.write(fds[0], b"via the socket")
        for fd in fds:
            os.close(fd)
        assert os.read(r, 100) == b"via the socket"
    finally:
        os.close(r)
        os.close(w)


@pytest.mark.parametrize("fds", [[], ()], ids=["list", "tuple"])
def test_notify_with_empty_descriptor_sequence(notify_socket, fds):
    assert _daemon.notify("READY=1", fds=fds, pid=0)
    assert receive(notify_socket) == (b"READY=1", os.getpid(), [])


def test_notify_without_socket_returns_false(monkeypatch):
    monkeypatch.delenv("NOTIFY_SOCKET", raising=False)
    assert _daemon.notify("READY=1") is False


def test_notify_to_a_missing_socket_raises(monkeypatch, tmp_path):
    monkeypatch.setenv("NOTIFY_SOCKET", str(tmp_path / "absent"))
    with pytest.raises(FileNotFoundError):
        _daemon.notify("READY=1")


def test_notify_unset_environment():
    res = run_python("""
        import ctypes, socket, tempfile, os, _daemon
        libc = ctypes.CDLL(None)
        libc.getenv.restype = ctypes.c_char_p
        d = tempfile.mkdtemp()
        s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        s.bind(d + "/n")
        os.environ["NOTIFY_SOCKET"] = d + "/n"
        kept = _daemon.notify("A=1") and libc.getenv(b"NOTIFY_SOCKET") is not None
        gone = _daemon.notify("B=2", unset_environment=True) and libc.getenv(b"NOTIFY_SOCKET") is None
        result = [kept, gone, s.recv(10).decode(), s.recv(10).decode()]
        os.unlink(d + "/n"); os.rmdir(d)
    """)
    assert res.result == [True, True, "A=1", "B=2"]


@pytest.mark.parametrize("kwargs, exc, text", [
    ({"pid": -1}, OverflowError, "Bad pid_t"),
    ({"fds": [2**40]}, OverflowError, "Value to large for an integer"),
    ({"fds": [-2**40]}, OverflowError, "Value to large for an integer"),
    ({"fds": [2**70]}, OverflowError, None),
    ({"fds": ["3"]}, TypeError, None),
    ({"fds": None}, TypeError, None),
    ({"fds": 5}, TypeError, None),
    ({"pid": "1"}, TypeError, None),
], ids=["negative-pid", "big-fd", "negative-big-fd", "huge-fd", "str-fd", "none-fds",
        "int-fds", "str-pid"])
def test_notify_argument_errors(notify_socket, kwargs, exc, text):
    with pytest.raises(exc) as info:
        _daemon.notify("READY=1", **kwargs)
    if text:
        assert str(info.value) == text
    notify_socket.settimeout(0)
    with pytest.raises(BlockingIOError):
        notify_socket.recv(100)


def test_notify_needs_a_str_status():
    with pytest.raises(TypeError):
        _daemon.notify(b"READY=1")


ACTIVATION = """
import ctypes, ctypes.util, os, socket, stat, _daemon
libc = ctypes.CDLL(None, use_errno=True)
libc.getenv.restype = ctypes.c_char_p
libc.mq_open.restype = ctypes.c_int
libc.mq_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_uint, ctypes.c_void_p]

tmp = {tmp!r}
listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
listener.bind(tmp + "/stream")
listener.listen(1)
inet = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
inet.bind(("127.0.0.1", 0))
os.mkfifo(tmp + "/fifo")
fifo = os.open(tmp + "/fifo", os.O_RDWR)
mq = libc.mq_open({mq!r}, os.O_RDWR | os.O_CREAT, 0o600, None)
assert mq >= 0, ctypes.get_errno()
# Move them where socket activation puts them (by way of high numbers, as
# some of them may sit there already).
import fcntl
high = [fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 100) for fd in [listener.fileno(), inet.fileno(), fifo, mq]]
for i, fd in enumerate(high):
    os.dup2(fd, 3 + i, inheritable=False)
os.environ["LISTEN_PID"] = str(os.getpid())
os.environ["LISTEN_FDS"] = "4"
os.environ["LISTEN_FDNAMES"] = "stream:inet:fifo:mq"
"""


def activation_child(tmp_path, body):
    mq = f"/quillon-test-{uuid.uuid4().hex}".encode()
    try:
        return run_python(ACTIVATION.format(tmp=str(tmp_path), mq=mq) + body).result
    finally:
        ctypes.CDLL(None).mq_unlink(mq)


def test_listen_fds_and_descriptor_types(tmp_path):
    result = activation_child(tmp_path, """
result = {
    "kept": _daemon._listen_fds(False),
    "still_set": libc.getenv(b"LISTEN_FDS") is not None,
    "n": _daemon._listen_fds(),
    "unset": [libc.getenv(n) is None for n in (b"LISTEN_PID", b"LISTEN_FDS", b"LISTEN_FDNAMES")],
    "again": _daemon._listen_fds(),
    "fifo": [_daemon._is_fifo(5), _daemon._is_fifo(5, tmp + "/fifo"), _daemon._is_fifo(3)],
    "mq": [_daemon._is_mq(6), _daemon._is_mq(5)],
    "socket": [_daemon._is_socket(3), _daemon._is_socket(3, socket.AF_UNIX, socket.SOCK_STREAM, 1),
               _daemon._is_socket(3, socket.AF_INET), _daemon._is_socket(5)],
    "unix": [_daemon._is_socket_unix(3, socket.SOCK_STREAM, 1, tmp + "/stream"),
             _daemon._is_socket_unix(3, socket.SOCK_STREAM, 1, (tmp + "/stream").encode()),
             _daemon._is_socket_unix(3, socket.SOCK_STREAM, 1, tmp + "/other"),
             _daemon._is_socket_unix(3, socket.SOCK_DGRAM), _daemon._is_socket_unix(3, 0, 0)],
    "inet": [_daemon._is_socket_inet(4, socket.AF_INET, socket.SOCK_DGRAM, -1, inet.getsockname()[1]),
             _daemon._is_socket_inet(4, socket.AF_INET6), _daemon._is_socket_inet(3)],
}
""")
    assert result == {
        "kept": 4, "still_set": True, "n": 4, "unset": [True, True, True], "again": 0,
        "fifo": [True, True, False], "mq": [True, False],
        "socket": [True, True, False, False],
        "unix": [True, True, False, False, False],
        "inet": [True, False, False],
    }


def test_listen_fds_for_another_pid_is_zero():
    assert run_python("""
        import os, _daemon
        os.environ["LISTEN_PID"] = str(os.getpid() + 1)
        os.environ["LISTEN_FDS"] = "2"
        result = _daemon._listen_fds()
    """).result == 0


@pytest.fixture
def udp6():
    s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    s.bind(("::1", 0))
    yield s
    s.close()


@pytest.fixture
def tcp4():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    s.listen(1)
    yield s
    s.close()


def test_is_socket_sockaddr(udp6, tcp4):
    port6, port4 = udp6.getsockname()[1], tcp4.getsockname()[1]
    f = _daemon._is_socket_sockaddr
    assert f(udp6.fileno(), f"[::1]:{port6}")
    assert f(udp6.fileno(), f"[::1]:{port6}", socket.SOCK_DGRAM)
    assert not f(udp6.fileno(), f"[::1]:{port6}", socket.SOCK_STREAM)
    assert not f(udp6.fileno(), f"[::1]:{port6 % 65535 + 1}")
    assert f(tcp4.fileno(), f"127.0.0.1:{port4}", socket.SOCK_STREAM, 0, 1)
    assert not f(tcp4.fileno(), f"127.0.0.1:{port4}", socket.SOCK_STREAM, 0, 0)
    assert not f(tcp4.fileno(), f"127.0.0.2:{port4}")
    # Flow information given must match the socket's (none).
    assert not f(udp6.fileno(), f"[::1]:{port6}", 0, 5)


@pytest.mark.parametrize("address, flowinfo, exc, text", [
    ("127.0.0.1:80", 1, ValueError, "flowinfo is only applicable to IPv6 addresses"),
    ("nonsense", 0, ValueError, "Cannot parse address"),
    ("[::1", 0, ValueError, "Cannot parse address"),
    ("1.2.3.4:-5", 0, OSError, None),
], ids=["flowinfo-ipv4", "nonsense", "open-bracket", "negative-port"])
def test_is_socket_sockaddr_errors(tcp4, address, flowinfo, exc, text):
    with pytest.raises(exc) as info:
        _daemon._is_socket_sockaddr(tcp4.fileno(), address, 0, flowinfo)
    if text:
        assert str(info.value) == text
    else:
        assert type(info.value) is OSError


@pytest.mark.parametrize("port", [65536, -1, 2**31 - 1])
def test_is_socket_inet_port_range(tcp4, port):
    with pytest.raises(ValueError, match="^port must fit into uint16_t$"):
        _daemon._is_socket_inet(tcp4.fileno(), 0, 0, -1, port)


def test_is_socket_inet_port(tcp4):
    port = tcp4.getsockname()[1]
    assert _daemon._is_socket_inet(tcp4.fileno(), socket.AF_INET, socket.SOCK_STREAM, 1, port)
    assert not _daemon._is_socket_inet(tcp4.fileno(), socket.AF_INET, socket.SOCK_STREAM, 1,
                                       port % 65535 + 1)


def test_descriptor_tests_on_a_closed_fd_name_the_path(tmp_path):
    r, w = os.pipe()
    os.close(r)
    os.close(w)
    with pytest.raises(OSError) as info:
        _daemon._is_fifo(r, str(tmp_path / "some-fifo"))
    assert info.value.errno == 9 and info.value.filename == str(tmp_path / "some-fifo")
    with pytest.raises(OSError) as info:
        _daemon._is_socket(r)
    assert info.value.errno == 9 and info.value.filename is None


@pytest.mark.parametrize("call", [
    lambda: _daemon._is_fifo(0, 42),
    lambda: _daemon._is_fifo("0"),
    lambda: _daemon._is_mq(0, 1.5),
    lambda: _daemon._is_socket_unix(0, 0, -1, ["x"]),
    lambda: _daemon._is_socket(fd=0),
], ids=["fifo-int-path", "fifo-str-fd", "mq-float-path", "unix-list-path", "keywords"])
def test_descriptor_tests_refuse_bad_arguments(call):
    with pytest.raises(TypeError):
        call()


def test_path_with_nul_byte_is_refused():
    with pytest.raises(ValueError):
        _daemon._is_fifo(0, "a\0b")


@pytest.mark.parametrize("marker", [True, False], ids=["under-manager", "without-manager"])
def test_booted_looks_for_the_manager_directory(namespace_child, marker):
    setup = "mount -t tmpfs none /run" + (" && mkdir -p /run/systemd/system" if marker else "")
    assert namespace_child("import _daemon\nresult = _daemon.booted()", setup) is marker


def test_calls_keep_no_memory(notify_socket, tmp_path):
    # The descriptor array and converted paths are released on every path.
    import gc
    import tracemalloc

    fifo = str(tmp_path / "fifo")
    os.mkfifo(fifo)
    fd = os.open(fifo, os.O_RDWR)

    def work():
        _daemon.notify("READY=1", fds=[fd, fd])
        for passed in receive(notify_socket)[2]:
            os.close(passed)
        for bad in ([fd, 2**40], [fd, "x"]):
            try:
                _daemon.notify("READY=1", fds=bad)
            except (OverflowError, TypeError):
                pass
        _daemon._is_fifo(fd, fifo), _daemon._is_socket_unix(fd, 0, -1, fifo)
        try:
            _daemon._is_fifo(-1, fifo)
        except OSError:
            pass

    try:
        work()
        tracemalloc.start()
        try:
            first = tracemalloc.get_traced_memory()[0]
            for _ in range(500):
                work()
            gc.collect()
            grown = tracemalloc.get_traced_memory()[0] - first
        finally:
            tracemalloc.stop()
    finally:
        os.close(fd)
    assert grown < 20_000
