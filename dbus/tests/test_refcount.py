"""Reference counting: what the module holds for callbacks is released
when it is done with it, and many calls leave no growth behind, in
Python objects or in memory from the C heap (libdbus's messages, pending
calls and connections)."""

import ctypes
import gc
import os
import sys
import weakref

import pytest

import _ductwork as d


class _MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in (
        "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks",
        "fordblks", "keepcost")]


_libc = ctypes.CDLL(None)
_libc.mallinfo2.restype = _MallInfo2


def heap_in_use():
    """Bytes the C heap has handed out and not had back."""
    return _libc.mallinfo2().uordblks


def usage():
    gc.collect()
    return sys.getallocatedblocks(), heap_in_use()


def get_id():
    return d.MethodCallMessage(d.BUS_DAEMON_NAME, d.BUS_DAEMON_PATH, d.BUS_DAEMON_IFACE, "GetId")


class Handler:
    """A reply handler that can be watched with a weak reference (a
    PendingCall itself has none)."""

    def __init__(self):
        self.replies = []

    def __call__(self, reply):
        self.replies.append(reply)


def test_reply_handlers_are_released(connect, loop):
    conn = connect()
    # Delivered from the main loop, the PendingCall kept or not.
    handler = Handler()
    ref = weakref.ref(handler)
    pending = conn.send_message_with_reply(get_id(), handler)
    assert loop.run_until(lambda: handler.replies)
    del handler
    assert ref() is None
    del pending

    handler = Handler()
    ref = weakref.ref(handler)
    conn.send_message_with_reply(get_id(), handler)
    assert loop.run_until(lambda: handler.replies)
    del handler
    assert ref() is None

    # Cancelled: the handler goes with the cancel.
    handler = Handler()
    ref = weakref.ref(handler)
    pending = conn.send_message_with_reply(get_id(), handler)
    pending.cancel()
    del handler
    assert ref() is None
    del pending

    # Never answered, the call dropped: the handler goes with the call.
    handler = Handler()
    ref = weakref.ref(handler)
    plain = d.Connection._new_for_bus()      # nothing reads its replies
    pending = plain.send_message_with_reply(get_id(), handler)
    del handler, pending
    plain.close()
    del plain
    assert ref() is None


def test_filters_and_object_path_handlers_are_released(bus_daemon):
    class Callback:
        def __call__(self, *args):
            return NotImplemented

    conn = d.Connection(bus_daemon.address, d.NULL_MAIN_LOOP)
    callbacks = [Callback() for _ in range(4)]
    refs = [weakref.ref(c) for c in callbacks]
    conn.add_message_filter(callbacks[0])
    conn._register_object_path("/a", callbacks[1], callbacks[2])
    conn.add_message_filter(callbacks[3])
    conn.remove_message_filter(callbacks[3])
    conn._unregister_object_path("/a")
    del callbacks
    assert [r() is None for r in refs] == [False, True, True, True]
    conn.close()
    del conn
    assert refs[0]() is None


N = 10_000


@pytest.fixture
def echo_pair(connect, unregister_all):
    server, client = connect(), connect()

    def echo(conn, msg):
        reply = d.MethodReturnMessage(msg)
        reply.append(*msg.get_args_list())
        conn.send_message(reply)

    server._register_object_path("/echo", echo)
    yield server, client
    unregister_all(server)


def test_no_growth_over_many_calls_through_the_main_loop(echo_pair, loop):
    server, client = echo_pair
    destination = server.get_unique_name()
    done = []
    seen = client.add_message_filter(lambda conn, msg: NotImplemented)
    del seen

    def one_call():
        msg = d.MethodCallMessage(destination, "/echo", "com.example.Echo", "Echo")
        msg.append("payload", 42, [1, 2, 3], signature="siai")
        client.send_message_with_reply(msg, done.append, 10.0)
        assert loop.run_until(lambda: done)
        assert done.pop().get_args_list() == ["payload", 42, [1, 2, 3]]

    for _ in range(500):
        one_call()
    blocks, heap = usage()
    for _ in range(N):
        one_call()
    blocks_after, heap_after = usage()
    # One object or one libdbus message kept per call would be N blocks or
    # some N * 200 bytes.
    assert blocks_after - blocks < N // 10
    assert heap_after - heap < N * 50


def test_no_growth_over_many_blocking_calls(connect):
    conn = connect()
    for _ in range(500):
        conn.send_message_with_reply_and_block(get_id())
    blocks, heap = usage()
    for _ in range(N):
        assert conn.send_message_with_reply_and_block(get_id()).get_args_list()
    blocks_after, heap_after = usage()
    assert blocks_after - blocks < N // 10
    assert heap_after - heap < N * 50


@pytest.mark.parametrize("mainloop", ["test-loop", "null"])
def test_no_growth_over_many_connections(bus_daemon, loop, mainloop):
    # Each connection goes with a call still pending, which libdbus would
    # keep (with the connection and its socket) for ever.
    mainloop = loop.mainloop if mainloop == "test-loop" else d.NULL_MAIN_LOOP

    def one():
        conn = d.Connection._new_for_bus(bus_daemon.address, mainloop)
        conn.add_message_filter(print)
        conn._register_object_path("/x", print)
        conn._unregister_object_path("/x")
        conn.send_message_with_reply(get_id(), Handler())

    for _ in range(20):
        one()
    fds = len(os.listdir("/proc/self/fd"))
    blocks, heap = usage()
    for _ in range(300):
        one()
    blocks_after, heap_after = usage()
    assert blocks_after - blocks < 300
    assert heap_after - heap < 300 * 200
    assert len(os.listdir("/proc/self/fd")) <= fds
    assert loop.stats()["connections"] == 0
