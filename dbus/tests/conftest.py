"""Fixtures of the _ductwork suite: libdbus itself through ctypes (to check
our rules against the library's), child interpreters for per-process state
and for cases where libdbus would abort, a comparison of values that looks
at their D-Bus types and variant levels as well, and a private message bus
with a main loop to drive connections.

The bus:

- `bus_daemon` (session scope, autouse): a private dbus-daemon
  (testsupport.dbusdaemon.BusDaemon: a unix socket in a temporary
  directory, EXTERNAL authentication, everything allowed), started before
  the first test of this directory.  DBUS_SESSION_BUS_ADDRESS and
  DBUS_SYSTEM_BUS_ADDRESS point at it from then on, in this process (libdbus
  reads them once per process, at the first bus connection) and in every
  child and command started by the tests; DBUS_STARTER_* are removed, so the
  starter bus is the session bus too.  `.address` is its address.
- `loop`: a fresh _ductwork_testloop.NativeTestLoop (see
  tests/testloop/testloop.cc): `loop.mainloop` to pass as mainloop=...,
  `loop.iterate(timeout)`, `loop.run_until(predicate, timeout)`.
- `connect(address_or_type=BUS_SESSION, mainloop=loop.mainloop)`: a
  Connection from Connection._new_for_bus, driven by `loop`, that does not
  exit the process when it is closed; closed when the test ends.
- `call(destination, path, interface, member, *args, signature=None)`: a
  MethodCallMessage with those arguments appended.
- `unique_bus_name()`: a well-known name no other test (or other engineer's
  run on this machine) uses.
- `unregister_all(conn)`: unregister every object path of conn (so that
  libdbus has none left to drop, and report, after the Connection went).
- `caught_unraisable()`: a context manager collecting what callbacks report
  through sys.unraisablehook while it is active (UnraisableHookArgs).

The application layer (dbus.bus, dbus.service, dbus.proxies) on asyncio:

- `aio`: a fresh asyncio event loop with its dbus.mainloop.asyncio main
  loop: `aio.mainloop`, `aio.run(coroutine, timeout=10)`,
  `aio.bus(address=bus_daemon.address)` (a dbus.bus.Bus on that loop,
  closed when the test ends) and `aio.stats()` (the integration's counts).
  The event loop is closed when the test ends.
- `service`: (bus, name, calc): a services.Calc exported at
  /com/example/Calc on a bus of `aio`'s that owns a fresh well-known name.
- `threaded_service`: (name, calc): the same served from a thread with an
  event loop of its own, for blocking calls.
"""

import asyncio
import contextlib
import ctypes
import itertools
import os
import sys
import threading

import pytest

from testsupport.child import run_python
from testsupport.dbusdaemon import BusDaemon

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from services import Calc  # noqa: E402

import _ductwork
import _ductwork_testloop
import dbus
import dbus.bus
import dbus.mainloop.asyncio

_BUS_VARIABLES = ("DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS", "DBUS_STARTER_ADDRESS",
                  "DBUS_STARTER_BUS_TYPE")


@pytest.fixture(scope="session", autouse=True)
def bus_daemon():
    saved = {name: os.environ.get(name) for name in _BUS_VARIABLES}
    with BusDaemon() as daemon:
        for name in _BUS_VARIABLES:
            os.environ.pop(name, None)
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = daemon.address
        os.environ["DBUS_SYSTEM_BUS_ADDRESS"] = daemon.address
        try:
            yield daemon
        finally:
            for name, value in saved.items():
                if value is None:
                    os.environ.pop(name, None)
                else:
                    os.environ[name] = value


@pytest.fixture
def loop():
    return _ductwork_testloop.NativeTestLoop()


@pytest.fixture
def connect(loop):
    made = []

    def connect(address_or_type=_ductwork.BUS_SESSION, mainloop=loop.mainloop):
        conn = _ductwork.Connection._new_for_bus(address_or_type, mainloop)
        conn.set_exit_on_disconnect(False)
        made.append(conn)
        return conn

    yield connect
    for conn in made:
        _unregister_all(conn)
        conn.close()


@pytest.fixture(scope="session")
def unregister_all():
    return _unregister_all


def _unregister_all(conn, path="/"):
    # Paths still registered when the last reference to a connection goes
    # are unregistered by libdbus after the Connection object is gone,
    # which reports that it is gone.  A test that wants that says so; the
    # others leave nothing registered.
    for child in conn.list_exported_child_objects(path):
        _unregister_all(conn, path.rstrip("/") + "/" + child)
    try:
        conn._unregister_object_path(path)
    except KeyError:
        pass


@pytest.fixture(scope="session")
def call():
    def call(destination, path, interface, member, *args, signature=None):
        msg = _ductwork.MethodCallMessage(destination, path, interface, member)
        if args:
            msg.append(*args, signature=signature)
        return msg
    return call


_names = itertools.count()


@pytest.fixture(scope="session")
def unique_bus_name():
    return lambda: f"com.example.Test.P{os.getpid()}.N{next(_names)}"


@pytest.fixture(scope="session")
def caught_unraisable():
    @contextlib.contextmanager
    def caught():
        seen = []
        old = sys.unraisablehook
        sys.unraisablehook = seen.append
        try:
            yield seen
        finally:
            sys.unraisablehook = old
    return caught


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


class _Aio:
    def __init__(self, daemon):
        self.loop = asyncio.new_event_loop()
        self.mainloop = dbus.mainloop.asyncio.AsyncioMainLoop(self.loop)
        self._daemon = daemon
        self._buses = []

    def run(self, coroutine, timeout=10.0):
        return self.loop.run_until_complete(asyncio.wait_for(coroutine, timeout))

    def bus(self, address=None):
        bus = dbus.bus.Bus(address or self._daemon.address, self.mainloop)
        self._buses.append(bus)
        return bus

    def stats(self):
        return dbus.mainloop.asyncio.integration_for(self.loop).stats()

    def close(self):
        for bus in self._buses:
            _unregister_all(bus)
            bus.close()
        # The closing is dispatched on the loop.
        self.loop.run_until_complete(asyncio.sleep(0.01))
        self.loop.close()


@pytest.fixture
def aio(bus_daemon):
    made = _Aio(bus_daemon)
    yield made
    made.close()


@pytest.fixture
def service(aio, unique_bus_name):
    """(bus, name, calc): a Calc exported at /com/example/Calc on a bus of
    aio's that owns the fresh well-known name."""
    bus = aio.bus()
    name = unique_bus_name()
    assert bus.request_name(name) == dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER
    calc = Calc(bus, "/com/example/Calc")
    yield bus, name, calc
    calc.unexport()


@pytest.fixture
def threaded_service(bus_daemon, unique_bus_name):
    """(name, calc): a Calc served from a thread of its own, on an asyncio
    event loop of that thread, for blocking calls (a blocking call to an
    object served by the caller's own loop could not be answered).
    calc.loop_call(f, *args) runs f(*args) on that thread."""
    name = unique_bus_name()
    ready = threading.Event()
    state = {}

    def serve():
        loop = asyncio.new_event_loop()
        bus = dbus.bus.Bus(bus_daemon.address, dbus.mainloop.asyncio.AsyncioMainLoop(loop))
        bus.request_name(name)
        calc = Calc(bus, "/com/example/Calc")
        # The object belongs to its loop's thread: others ask the loop.
        calc.loop_call = lambda f, *args: loop.call_soon_threadsafe(f, *args)
        state.update(loop=loop, bus=bus, calc=calc)
        ready.set()
        loop.run_forever()
        state["calc"].unexport()
        bus.close()
        loop.run_until_complete(asyncio.sleep(0.01))
        loop.close()

    thread = threading.Thread(target=serve, daemon=True)
    thread.start()
    assert ready.wait(10)
    yield name, state["calc"]
    state["loop"].call_soon_threadsafe(state["loop"].stop)
    thread.join(10)
