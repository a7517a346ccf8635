"""Fixtures of the portolan suite: network namespaces of our own, filled
with `ip`, and child interpreters entered into them.

Every namespace has a unique name and is removed afterwards; nothing in it
reaches the machine's own network, and no test sends any traffic."""

import json
import os
import subprocess
import textwrap
import uuid

import pytest

from testsupport.child import run_python
from testsupport.paths import BUILD_DIR

CLONE_NEWNET = 0x40000000

# Put first in every child: it enters the namespace before portolan is
# imported, so that the child sees only the namespace's interfaces.
_ENTER = """\
import ctypes as _ctypes, os as _os
_fd = _os.open({path!r}, _os.O_RDONLY)
if _ctypes.CDLL(None, use_errno=True).setns(_fd, {flag}) != 0:
    raise OSError(_ctypes.get_errno(), "setns")
_os.close(_fd)
del _fd
"""


# ip is not ours: under make check-asan it must not inherit the sanitizer
# runtime preloaded for the interpreter.
_TOOL_ENV = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}


def _tool(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, env=_TOOL_ENV, **kwargs)


class Netns:
    """A network namespace made with `ip netns add`."""

    def __init__(self):
        self.name = f"portolan-{os.getpid()}-{uuid.uuid4().hex[:8]}"
        done = _tool(["ip", "netns", "add", self.name])
        if done.returncode != 0:
            raise AssertionError(f"ip netns add: {done.stderr.strip()}")
        self.path = f"/run/netns/{self.name}"

    def ip(self, *args):
        """Run ip in the namespace; return its standard output."""
        done = _tool(["ip", "-n", self.name, *args])
        if done.returncode != 0:
            raise AssertionError(f"ip {' '.join(args)}: {done.stderr.strip()}")
        return done.stdout

    def ip_json(self, *args):
        return json.loads(self.ip("-j", *args) or "[]")

    def batch(self, lines):
        """Run many ip commands, one a line, in one ip process."""
        done = _tool(["ip", "-n", self.name, "-batch", "-"], input="\n".join(lines) + "\n")
        if done.returncode != 0:
            raise AssertionError(f"ip -batch: {done.stderr.strip()}")

    def run(self, code, env=None, check=True):
        """run_python inside the namespace; returns the child's result."""
        source = _ENTER.format(path=self.path, flag=CLONE_NEWNET) + textwrap.dedent(code)
        return run_python(source, env=env, check=check)

    def remove(self):
        _tool(["ip", "netns", "del", self.name])


@pytest.fixture
def netns():
    """A fresh, empty namespace (loopback down) for one test."""
    ns = Netns()
    try:
        yield ns
    finally:
        ns.remove()


@pytest.fixture
def other_netns():
    """A second fresh namespace for one test, for a thread or process to
    move into."""
    ns = Netns()
    try:
        yield ns
    finally:
        ns.remove()


# Interfaces of every kind this kernel offers, each with addresses of the
# documentation and private ranges.  Automatic IPv6 addresses are off
# (addrgenmode none, nodad), so that what the namespace holds is fixed
# while a test compares two readings of it.
WORLD = [
    "link set lo up",
    "link add va type veth peer name vb",
    "link set va addrgenmode none",
    "link set vb addrgenmode none",
    "addr add 192.0.2.1/24 brd + dev va",
    "addr add 198.51.100.1/25 brd + dev va",
    "addr add 2001:db8:1::1/64 dev va nodad",
    "addr add fe80::1/64 dev va nodad",
    "addr add 192.0.2.2/24 brd + dev vb",
    "addr add fe80::2/64 dev vb nodad",
    "link set va up",
    "link set vb up",
    "link add br0 type bridge",
    "link set br0 addrgenmode none",
    "addr add 203.0.113.1/24 brd + dev br0",
    "addr add 2001:db8:2::1/48 dev br0 nodad",
    "link add mv0 link va address 02:00:5e:00:53:01 type macvlan mode bridge",
    "link set mv0 addrgenmode none",
    "addr add 10.77.1.2/16 brd + dev mv0",
    "addr add fe80::5e:1/64 dev mv0 nodad",
    "link set mv0 up",
    "tuntap add tun0 mode tun",
    "addr add 10.78.0.1 peer 10.78.0.2/32 dev tun0",
    "addr add 2001:db8:3::1 peer 2001:db8:3::2/128 dev tun0",
    "tuntap add tap0 mode tap",
    "tuntap add tun1 mode tun",
]


@pytest.fixture(scope="module")
def world():
    """A namespace holding loopback, a veth pair, a bridge, a macvlan,
    tun and tap devices, with addresses; kept for a test module."""
    ns = Netns()
    try:
        ns.batch(WORLD)
        yield ns
    finally:
        ns.remove()


FAULT_LIBRARY = BUILD_DIR / "netif" / "netlink_fault.so"


@pytest.fixture(scope="session")
def fault_env():
    """fault_env(fault): the environment for a child whose netlink replies
    the preloaded netlink_fault library alters in the way fault names."""
    def env(fault):
        preload = " ".join(filter(None, [os.environ.get("LD_PRELOAD"), str(FAULT_LIBRARY)]))
        return {"LD_PRELOAD": preload, "PORTOLAN_NETLINK_FAULT": fault}
    return env
