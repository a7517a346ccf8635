"""dbus.mainloop.glib: connections and servers driven by a GLib main
context, run by GLib.MainLoop from python3-gi."""

import os
import shutil
import sys
import tempfile
import threading

import pytest

import dbus.bus
import dbus.connection
from dbus.exceptions import DBusException

GLib = pytest.importorskip("gi.repository.GLib")
import dbus.mainloop.glib  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from services import CALC, Calc, CalcServer  # noqa: E402

PATH = "/com/example/Calc"


class Glib:
    def __init__(self, daemon, context):
        self.context = context
        self.mainloop = dbus.mainloop.glib.GLibMainLoop(context=context)
        self._daemon = daemon
        self._made = []

    def bus(self):
        bus = dbus.bus.Bus(self._daemon.address, self.mainloop)
        self._made.append(bus)
        return bus

    def run_until(self, predicate, timeout=10.0):
        """Run a GLib.MainLoop on the context until predicate() holds."""
        loop = GLib.MainLoop(self.context)

        def poll():
            if predicate():
                loop.quit()
                return GLib.SOURCE_REMOVE
            return GLib.SOURCE_CONTINUE

        def give_up():
            loop.quit()
            return GLib.SOURCE_REMOVE

        tick = GLib.timeout_source_new(5)
        tick.set_callback(lambda *_: poll())
        tick.attach(self.context)
        limit = GLib.timeout_source_new(int(timeout * 1000))
        limit.set_callback(lambda *_: give_up())
        limit.attach(self.context)
        try:
            if not predicate():
                loop.run()
        finally:
            tick.destroy()
            limit.destroy()
        return predicate()

    def close(self):
        for conn in self._made:
            conn.close()
        self.run_until(lambda: False, 0.01)


@pytest.fixture(params=["default-context", "own-context"])
def glib(bus_daemon, request):
    context = None if request.param == "default-context" else GLib.MainContext()
    made = Glib(bus_daemon, context)
    yield made
    made.close()


@pytest.fixture
def served(glib, unique_bus_name):
    bus = glib.bus()
    name = unique_bus_name()
    bus.request_name(name)
    calc = Calc(bus, PATH)
    yield name, calc
    calc.unexport()


def call(glib, client, name, member, *args, timeout=None, path=PATH):
    """An asynchronous call through the loop; its reply values or error."""
    got = []
    client.call_with_callbacks(name, path, CALC, member, *args, timeout=timeout,
                               reply_handler=lambda *values: got.append(values),
                               error_handler=got.append)
    assert glib.run_until(lambda: got)
    return got[0]


def test_many_connections_and_restarted_loops(glib, served):
    name, calc = served
    clients = [glib.bus() for _ in range(5)]
    for round_ in range(3):
        assert [call(glib, c, name, "Add", i, round_) for i, c in enumerate(clients)] == \
            [(i + round_,) for i in range(5)]
    assert {s for _m, s in calc.seen} == {c.unique_name for c in clients}


def test_unanswered_call_times_out(glib):
    server, client = glib.bus(), glib.bus()
    server._register_object_path("/silent", lambda conn, msg: None)
    error = call(glib, client, server.unique_name, "Wait", timeout=0.2, path="/silent")
    assert isinstance(error, DBusException)
    assert error.get_dbus_name() == "org.freedesktop.DBus.Error.NoReply"
    server._unregister_object_path("/silent")


def test_signals_and_callbacks_on_the_loop_thread(glib, served):
    _name, calc = served
    client = glib.bus()
    threads, got = set(), []
    client.subscribe(lambda what, n: (threads.add(threading.get_ident()), got.append(what)),
                     member="Changed")
    worker = threading.Thread(target=calc.Changed, args=("from a thread", 1))
    worker.start()
    worker.join()
    assert glib.run_until(lambda: got)
    assert got == ["from a thread"] and threads == {threading.get_ident()}


def test_server_on_the_loop_and_peer_closing(glib):
    directory = tempfile.mkdtemp(prefix="dw-")
    server = CalcServer(f"unix:path={directory}/s", dbus.connection.Connection, glib.mainloop)
    client = dbus.connection.Connection(server.get_address(), glib.mainloop)
    try:
        assert call(glib, client, None, "Add", 2, 2) == (4,)
        server.calcs[0].unexport()
        server.accepted[0].close()
        assert glib.run_until(lambda: not client.get_is_connected())
    finally:
        server.disconnect()
        client.close()
        shutil.rmtree(directory, ignore_errors=True)


@pytest.mark.parametrize("context", [
    pytest.param(object(), id="not-a-context"),
    pytest.param(GLib.MainLoop(), id="a-main-loop"),
])
def test_context_must_be_a_main_context(context):
    with pytest.raises(TypeError):
        dbus.mainloop.glib.GLibMainLoop(context=context)


CALLS = 100_000 if os.environ.get("QUILLON_DBUS_LOAD") == "full" else 3_000
# Under the address sanitizer freed blocks wait in its quarantine, which
# would count as growth.
QUARANTINE_OFF = ({"ASAN_OPTIONS": os.environ["ASAN_OPTIONS"] + ":quarantine_size_mb=0"}
                  if "ASAN_OPTIONS" in os.environ else None)


def test_calls_do_not_leak(child):
    """Memory stays flat over many calls (QUILLON_DBUS_LOAD=full makes
    100,000 of them)."""
    r = child(f"""
        import gc, sys
        sys.path.insert(0, {os.path.dirname(os.path.abspath(__file__))!r})
        from gi.repository import GLib
        from services import CALC, Calc
        import dbus.bus
        from dbus.mainloop.glib import GLibMainLoop

        def rss_kib():
            with open("/proc/self/statm") as f:
                return int(f.read().split()[1]) * 4

        server = dbus.bus.Bus.session(GLibMainLoop())
        Calc(server, "/calc")
        client = dbus.bus.Bus.session(GLibMainLoop())
        loop = GLib.MainLoop()
        left = [0]

        def again(*values):
            left[0] -= 1
            if left[0] <= 0:
                loop.quit()
                return
            client.call_with_callbacks(server.unique_name, "/calc", CALC, "Echo", left[0], "x",
                                       reply_handler=again, error_handler=print)

        def calls(n):
            left[0] = n + 1
            again()
            loop.run()

        # Long enough for the sanitizer's allocator to reach its steady state.
        calls(5000)
        gc.collect()
        before = rss_kib()
        calls({CALLS})
        gc.collect()
        result = rss_kib() - before
    """, env=QUARANTINE_OFF, timeout=600)
    assert r.result < 2048, f"grew by {r.result} KiB over {CALLS} calls"
