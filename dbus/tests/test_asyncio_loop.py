"""dbus.mainloop.asyncio: connections and servers driven by an asyncio
event loop, with libdbus's watch and timeout changes applied on the loop's
thread."""

import asyncio
import os
import shutil
import socket
import sys
import tempfile
import threading

import pytest

import _ductwork as d
import dbus.bus
import dbus.connection
import dbus.mainloop.asyncio
from dbus.exceptions import DBusException

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from services import CALC, CalcServer  # noqa: E402

# Under the address sanitizer freed blocks wait in its quarantine, which
# would count as growth.
QUARANTINE_OFF = ({"ASAN_OPTIONS": os.environ["ASAN_OPTIONS"] + ":quarantine_size_mb=0"}
                  if "ASAN_OPTIONS" in os.environ else None)


def test_many_connections_on_one_loop(aio, service):
    _bus, name, calc = service
    clients = [aio.bus() for _ in range(8)]

    async def calls():
        return await asyncio.gather(*[
            c.call_async(name, "/com/example/Calc", CALC, "Add", i, j)
            for i, c in enumerate(clients) for j in range(20)])

    assert aio.run(calls()) == [i + j for i in range(8) for j in range(20)]
    assert {sender for _m, sender in calc.seen} == {c.unique_name for c in clients}


def test_loop_stopped_and_restarted(aio, service):
    _bus, name, _calc = service
    client = aio.bus()
    for round_ in range(3):
        assert aio.run(client.call_async(name, "/com/example/Calc", CALC, "Add", round_, 1)) \
            == round_ + 1


def test_unanswered_call_times_out(aio):
    server, client = aio.bus(), aio.bus()
    server._register_object_path("/silent", lambda conn, msg: None)
    with pytest.raises(DBusException) as caught:
        aio.run(client.call_async(server.unique_name, "/silent", "com.example.Silent", "Wait",
                                  timeout=0.2))
    assert caught.value.get_dbus_name() == "org.freedesktop.DBus.Error.NoReply"
    assert aio.stats()["timeouts_fired"] >= 1


def test_cancelled_await_cancels_the_call(aio):
    server, client = aio.bus(), aio.bus()
    server._register_object_path("/silent", lambda conn, msg: None)

    async def cancel():
        task = asyncio.ensure_future(client.call_async(server.unique_name, "/silent",
                                                       "com.example.Silent", "Wait"))
        await asyncio.sleep(0.05)
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task

    aio.run(cancel())
    # The call's timeout went with it.
    assert aio.stats()["timeouts"] == 0


@pytest.fixture
def socket_dir():
    path = tempfile.mkdtemp(prefix="dw-")
    yield path
    shutil.rmtree(path, ignore_errors=True)


def test_server_on_the_loop_and_peer_closing(aio, socket_dir):
    server = CalcServer(f"unix:path={socket_dir}/s", dbus.connection.Connection, aio.mainloop)
    clients = [dbus.connection.Connection(server.get_address(), aio.mainloop)
               for _ in range(3)]
    try:
        async def calls():
            return await asyncio.gather(*[
                c.call_async(None, "/com/example/Calc", CALC, "Add", i, 1)
                for i, c in enumerate(clients)])

        results = aio.run(calls())
        assert results == [1, 2, 3]
        assert len(server.accepted) == 3

        # The server's side goes: the client hears the hang-up on the loop
        # and its calls fail from then on.
        for calc, conn in zip(server.calcs, server.accepted):
            calc.unexport()
            conn.close()

        async def disconnected():
            while any(c.get_is_connected() for c in clients):
                await asyncio.sleep(0.01)

        aio.run(disconnected(), timeout=5)
        with pytest.raises(DBusException):
            aio.run(clients[0].call_async(None, "/com/example/Calc", CALC, "Add", 1, 1))
    finally:
        server.disconnect()
        for c in clients:
            c.close()


def test_python_callbacks_run_on_the_loop_thread(aio, service):
    bus, name, calc = service
    client = aio.bus()
    threads = set()
    got = []
    client.subscribe(lambda what, count: (threads.add(threading.get_ident()), got.append(what)),
                     interface=CALC, member="Changed")
    replies = []

    def worker():
        # A call sent from another thread, on the loop's connection: the
        # loop is woken to apply the changes, and the reply handler runs
        # on the loop's thread.
        msg = d.MethodCallMessage(name, "/com/example/Calc", CALC, "Add")
        msg.append(2, 3, signature="ii")
        client.send_message_with_reply(
            msg, lambda r: (threads.add(threading.get_ident()), replies.append(r)), 5.0)
        # A signal from another thread, on another connection of the loop.
        calc.Changed("from a thread", 1)

    async def scenario():
        t = threading.Thread(target=worker)
        t.start()
        while not (replies and got):
            await asyncio.sleep(0.01)
        t.join()

    aio.run(scenario())
    assert replies[0].get_args_list() == [5]
    assert threads == {threading.get_ident()}


CALLS = 100_000 if os.environ.get("QUILLON_DBUS_LOAD") == "full" else 3_000


def test_calls_do_not_leak(child):
    """Memory stays flat over many awaited calls (QUILLON_DBUS_LOAD=full
    makes 100,000 of them)."""
    r = child(f"""
        import asyncio, gc, sys
        sys.path.insert(0, {os.path.dirname(os.path.abspath(__file__))!r})
        from services import CALC, Calc
        import dbus.bus
        from dbus.mainloop.asyncio import AsyncioMainLoop, integration_for

        def rss_kib():
            with open("/proc/self/statm") as f:
                return int(f.read().split()[1]) * 4

        async def main():
            server = dbus.bus.Bus.session(AsyncioMainLoop())
            Calc(server, "/calc")
            client = dbus.bus.Bus.session(AsyncioMainLoop())

            async def calls(n):
                for i in range(n):
                    await client.call_async(server.unique_name, "/calc", CALC, "Echo", i, "x")

            # Long enough for the sanitizer's allocator to reach its steady state.
            await calls(3000)
            gc.collect()
            before = rss_kib()
            await calls({CALLS})
            gc.collect()
            return [rss_kib() - before, integration_for().stats()]

        result = asyncio.run(main())
    """, env=QUARANTINE_OFF, timeout=600)
    grown, stats = r.result
    assert grown < 2048, f"grew by {grown} KiB over {CALLS} calls"
    assert stats["timeouts"] == 0 and stats["readers"] == 2  # one a bus


def test_default_main_loop_and_one_integration_per_event_loop(child):
    r = child("""
        import asyncio
        import _ductwork
        from dbus.mainloop.asyncio import AsyncioMainLoop
        loop = asyncio.new_event_loop()
        first = AsyncioMainLoop(loop, set_as_default=True)
        result = [AsyncioMainLoop(loop) is first, _ductwork.get_default_main_loop() is first,
                  AsyncioMainLoop(asyncio.new_event_loop()) is first]
    """)
    assert r.result == [True, True, False]


def test_blocking_calls_from_a_thread_while_the_loop_dispatches(aio, threaded_service):
    """libdbus holds a connection's lock while it calls the watch and timeout
    functions; the loop must never wait for the interpreter lock under it."""
    name, calc = threaded_service
    client = aio.bus()
    heard = []
    client.subscribe(lambda what, n: heard.append(n), member="Changed")
    answers = []

    def worker():
        for i in range(300):
            answers.append(client.call(name, "/com/example/Calc", CALC, "Add", i, 1,
                                       timeout=10))

    async def scenario():
        t = threading.Thread(target=worker)
        t.start()
        n = 0
        while t.is_alive():
            n += 1
            calc.loop_call(calc.Changed, "tick", n)
            await asyncio.sleep(0.001)
        t.join()

    aio.run(scenario(), timeout=60)
    assert answers == [i + 1 for i in range(300)]
    assert heard


def test_awaited_call_on_a_connection_driven_by_another_loop(aio, threaded_service,
                                                            monkeypatch):
    """The reply is handled on the thread of the loop that drives the
    connection; the awaiting loop must be handed the result (and woken)
    rather than have it set from that thread."""
    name, calc = threaded_service
    (other_thread_bus, _path, _fallback), = calc.locations
    callers = set()
    call_soon = aio.loop.call_soon

    def recording_call_soon(*args, **kwargs):
        callers.add(threading.get_ident())
        return call_soon(*args, **kwargs)

    monkeypatch.setattr(aio.loop, "call_soon", recording_call_soon)
    assert aio.run(other_thread_bus.call_async(name, "/com/example/Calc", CALC, "Add", 2, 3),
                   timeout=5) == 5
    assert callers == {threading.get_ident()}


def test_a_closed_connections_descriptor_is_forgotten_at_once(aio, bus_daemon):
    """Closing a connection on the loop's thread takes its socket out of the
    event loop before anything else runs: the next socket made may get the
    same descriptor number, and its reader must work."""
    async def scenario():
        bus = dbus.bus.Bus(bus_daemon.address, aio.mainloop)
        # A round trip: the loop watches the bus's socket by now.
        await bus.call_async("org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "GetId")
        fd = bus.get_unix_fd()
        bus.close()
        held = []
        try:
            while fd not in [s.fileno() for pair in held for s in pair]:
                held.append(socket.socketpair())
            peer = next(b if a.fileno() == fd else a
                        for a, b in held if fd in (a.fileno(), b.fileno()))
            readable = asyncio.Event()
            aio.loop.add_reader(fd, readable.set)
            peer.send(b"x")
            await readable.wait()
            aio.loop.remove_reader(fd)
        finally:
            for pair in held:
                for s in pair:
                    s.close()

    aio.run(scenario(), timeout=5)


@pytest.mark.parametrize("closed_by", ["peer", "caller"])
@pytest.mark.parametrize("api", ["awaited", "callbacks"])
def test_a_call_ends_when_its_connection_goes(aio, socket_dir, unregister_all, closed_by, api):
    """libdbus drops the calls still waiting when a connection goes, without
    completing them: each must still end, with an error."""
    server = CalcServer(f"unix:path={socket_dir}/s", dbus.connection.Connection, aio.mainloop)
    client = dbus.connection.Connection(server.get_address(), aio.mainloop)
    try:
        assert aio.run(client.call_async(None, "/com/example/Calc", CALC, "Add", 1, 1)) == 2
        server.accepted[0]._register_object_path("/silent", lambda conn, msg: None)

        async def scenario():
            if api == "awaited":
                call = asyncio.ensure_future(
                    client.call_async(None, "/silent", "com.example.Silent", "Wait"))
            else:
                call = asyncio.get_running_loop().create_future()
                client.call_with_callbacks(None, "/silent", "com.example.Silent", "Wait",
                                           reply_handler=call.set_result,
                                           error_handler=call.set_exception)
            await asyncio.sleep(0.05)
            (server.accepted[0] if closed_by == "peer" else client).close()
            with pytest.raises(DBusException) as caught:
                await call
            return caught.value.get_dbus_name()

        assert aio.run(scenario(), timeout=5) == "org.freedesktop.DBus.Error.NoReply"
    finally:
        for calc, conn in zip(server.calcs, server.accepted):
            calc.unexport()
            unregister_all(conn)
            conn.close()
        server.disconnect()
        client.close()
