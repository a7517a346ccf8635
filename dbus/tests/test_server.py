"""Main-loop integration and servers: NULL_MAIN_LOOP, the default main loop,
the test main loop's watches and timeouts driving connections, and our own
clients talking to our own _Server on a temporary unix socket."""

import gc
import os
import shutil
import tempfile
import weakref

import pytest

import _ductwork as d
from dbus.exceptions import DBusException


@pytest.fixture
def socket_dir():
    # Short, so that the socket path stays within a unix address's limit.
    path = tempfile.mkdtemp(prefix="dw-")
    yield path
    shutil.rmtree(path, ignore_errors=True)


class Server(d._Server):
    def __init__(self, *args, **kwargs):
        self.accepted = []

    def _on_new_connection(self, conn):
        self.accepted.append(conn)


class Peer(d.Connection):
    pass


def echo(conn, msg):
    reply = d.MethodReturnMessage(msg)
    reply.append(*msg.get_args_list())
    conn.send_message(reply)


def call_and_wait(loop, conn, msg, timeout=10.0):
    replies = []
    conn.send_message_with_reply(msg, replies.append, timeout)
    assert loop.run_until(lambda: replies, timeout)
    return replies[0]


@pytest.fixture
def served(socket_dir, loop, unregister_all):
    """(server, client, accepted): our client connected to our server, both
    driven by loop, the server's side of the connection accepted."""
    server = Server(f"unix:path={socket_dir}/s", Peer, loop.mainloop)
    client = d.Connection(server.get_address(), loop.mainloop)
    assert loop.run_until(lambda: server.accepted and client.get_is_authenticated() and
                          server.accepted[0].get_is_authenticated())
    yield server, client, server.accepted[0]
    for conn in [client] + server.accepted:
        unregister_all(conn)
        conn.close()
    server.disconnect()


# ---- the test main loop drives libdbus ----

def test_watches_follow_the_connections_of_a_loop(loop, bus_daemon):
    assert loop.stats()["watches"] == 0
    conn = d.Connection(bus_daemon.address, loop.mainloop)
    stats = loop.stats()
    assert stats["watches"] >= 1 and stats["connections"] == 1
    conn.close()
    del conn
    stats = loop.stats()
    assert stats["watches"] == 0 and stats["connections"] == 0


def test_null_main_loop_installs_nothing(bus_daemon):
    conn = d.Connection(bus_daemon.address, d.NULL_MAIN_LOOP)
    try:
        assert conn.get_is_connected()
        conn._require_main_loop()
    finally:
        conn.close()


def test_the_default_main_loop_is_used_by_connections_and_servers(child, bus_daemon):
    # The default main loop can be set but never unset: a child of its own.
    res = child(f"""
        import os, tempfile, _ductwork as d, _ductwork_testloop
        loop = _ductwork_testloop.NativeTestLoop()
        assert d.get_default_main_loop() is None
        d.set_default_main_loop(loop.mainloop)
        assert d.get_default_main_loop() is loop.mainloop
        conn = d.Connection({bus_daemon.address!r})
        conn._require_main_loop()
        conn._register_object_path("/x", print)
        accepted = []
        class S(d._Server):
            def _on_new_connection(self, c):
                accepted.append(c)
        server = S("unix:path=" + tempfile.mkdtemp() + "/s", d.Connection)
        client = d.Connection(server.get_address())
        result = [loop.run_until(lambda: accepted), loop.stats()["connections"]]
        conn._unregister_object_path("/x")
    """)
    assert res.result == [True, 3]


def test_blocked_calls_need_no_main_loop(served, loop):
    server, client, peer = served
    peer._register_object_path("/", echo, fallback=True)
    # block() reads the reply itself; the server's side still needs the
    # loop, which a thread gives it here.
    import threading
    stop = []
    thread = threading.Thread(target=lambda: loop.run_until(lambda: stop, 20.0))
    thread.start()
    try:
        msg = d.MethodCallMessage(None, "/x", "com.example.I", "Echo")
        msg.append("hello", 7)
        reply = client.send_message_with_reply_and_block(msg, 10.0)
    finally:
        stop.append(True)
        thread.join()
    assert reply.get_args_list() == ["hello", 7]


# ---- servers ----

def test_server_accepts_our_client(served, loop):
    server, client, peer = served
    assert type(peer) is Peer
    assert peer.get_is_authenticated() and peer.get_peer_unix_user() == os.getuid()
    assert peer.get_peer_unix_process_id() == os.getpid()
    assert server.get_is_connected()
    assert server.get_address().startswith("unix:path=")
    assert server.get_id() in server.get_address() and len(server.get_id()) == 32

    peer._register_object_path("/obj", echo)
    client._register_object_path("/back", echo)
    msg = d.MethodCallMessage(None, "/obj", "com.example.I", "Echo")
    msg.append(d.UInt16(3), [1.5], signature="qad")
    reply = call_and_wait(loop, client, msg)
    assert reply.get_args_list() == [3, [1.5]]
    assert type(reply.get_args_list()[0]) is d.UInt16
    # And the other way, server to client.
    msg = d.MethodCallMessage(None, "/back", "com.example.I", "Echo")
    msg.append("from the server")
    assert call_and_wait(loop, peer, msg).get_args_list() == ["from the server"]


def test_server_disconnect(socket_dir):
    server = d._Server(f"unix:path={socket_dir}/s", d.Connection, d.NULL_MAIN_LOOP)
    assert os.path.exists(f"{socket_dir}/s")
    assert server.get_is_connected()
    server.disconnect()
    assert not server.get_is_connected()
    server.disconnect()
    assert not server.get_is_connected()
    assert server.get_address().startswith("unix:path=")


def test_server_is_freed_when_dropped(socket_dir, loop):
    server = Server(f"unix:path={socket_dir}/s", d.Connection, loop.mainloop)
    ref = weakref.ref(server)
    del server
    gc.collect()
    assert ref() is None
    assert loop.stats()["watches"] == 0
    # Nothing listens any more.
    with pytest.raises(DBusException):
        d.Connection(f"unix:path={socket_dir}/s")


@pytest.mark.parametrize("kwargs, error, text", [
    ({"connection_class": int}, TypeError,
     "connection_class must be dbus.connection.Connection or a subtype"),
    ({"connection_class": "x"}, TypeError,
     "connection_class must be dbus.connection.Connection or a subtype"),
    ({"mainloop": None}, RuntimeError,
     "To run a D-Bus server, you need to either pass mainloop=... to the constructor or call "
     "dbus.set_default_main_loop(...)"),
    ({"mainloop": 42}, TypeError, "A dbus.mainloop.NativeMainLoop instance is required"),
    ({"auth_mechanisms": 42}, TypeError, "Expecting sequence for auth_mechanisms parameter"),
    ({"auth_mechanisms": [1]}, TypeError, None),
    ({"auth_mechanisms": ["EXTERNAL\0"]}, ValueError, "embedded null byte"),
], ids=["int-class", "str-class", "no-main-loop", "bad-main-loop", "auth-int", "auth-item",
        "auth-nul"])
def test_server_constructor_errors(socket_dir, kwargs, error, text):
    args = {"connection_class": d.Connection, "mainloop": d.NULL_MAIN_LOOP, **kwargs}
    with pytest.raises(error) as info:
        d._Server(f"unix:path={socket_dir}/s", **args)
    if text:
        assert str(info.value) == text
    # A failed construction leaves no listening socket behind.
    assert not os.path.exists(f"{socket_dir}/s")
    with pytest.raises(DBusException):
        d.Connection(f"unix:path={socket_dir}/s")


def test_server_listen_error_names_the_error(socket_dir):
    with pytest.raises(DBusException) as info:
        d._Server("nonsense:", d.Connection, d.NULL_MAIN_LOOP)
    assert info.value.get_dbus_name() == "org.freedesktop.DBus.Error.BadAddress"


@pytest.mark.parametrize("mechanisms, accepted", [
    (["EXTERNAL"], True),
    ((b"EXTERNAL", "ANONYMOUS"), True),
    (["NO-SUCH-MECHANISM"], False),
    ("EXTERNAL", False),      # a str is a sequence of one-letter mechanisms
], ids=["external", "tuple-with-bytes", "unknown-only", "str"])
def test_server_auth_mechanisms(socket_dir, loop, mechanisms, accepted):
    server = Server(f"unix:path={socket_dir}/s", d.Connection, loop.mainloop,
                    auth_mechanisms=mechanisms)
    try:
        client = d.Connection(server.get_address(), loop.mainloop)
        assert loop.run_until(lambda: (server.accepted and client.get_is_authenticated()) or
                              not client.get_is_connected(), 10.0)
        assert client.get_is_authenticated() == accepted
        client.close()
    finally:
        server.disconnect()


def test_errors_while_accepting_are_reported(socket_dir, loop, caught_unraisable):
    class Refusing(d._Server):
        def _on_new_connection(self, conn):
            raise RuntimeError("not today")

    server = Refusing(f"unix:path={socket_dir}/s", d.Connection, loop.mainloop)
    try:
        client = d.Connection(server.get_address(), loop.mainloop)
        with caught_unraisable() as seen:
            assert loop.run_until(lambda: seen)
        assert type(seen[0].exc_value) is RuntimeError
        seen.clear()    # its traceback holds the new connection
        # The server kept nothing: the client is disconnected.
        assert loop.run_until(lambda: not client.get_is_connected())
    finally:
        server.disconnect()


def test_connection_class_failing_is_reported(socket_dir, loop, caught_unraisable):
    class Broken(d.Connection):
        def __init__(self, *args):
            raise ValueError("cannot")

    server = Server(f"unix:path={socket_dir}/s", Broken, loop.mainloop)
    try:
        client = d.Connection(server.get_address(), loop.mainloop)
        with caught_unraisable() as seen:
            assert loop.run_until(lambda: seen)
        assert type(seen[0].exc_value) is ValueError and server.accepted == []
        seen.clear()
        assert loop.run_until(lambda: not client.get_is_connected())
    finally:
        server.disconnect()


def test_peer_connections_pass_unix_fds(served, loop):
    server, client, peer = served
    written = []

    def write_to_fd(conn, msg):
        fd = msg.get_args_list()[0].take()
        with os.fdopen(fd, "wb") as f:
            f.write(b"through the peer")
        written.append(fd)
        conn.send_message(d.MethodReturnMessage(msg))

    peer._register_object_path("/fd", write_to_fd)
    r, w = os.pipe()
    try:
        msg = d.MethodCallMessage(None, "/fd", "com.example.I", "Write")
        msg.append(d.UnixFd(w))
        os.close(w)
        reply = call_and_wait(loop, client, msg)
        assert reply.get_type() == d.MESSAGE_TYPE_METHOD_RETURN and written
        assert os.read(r, 100) == b"through the peer"
    finally:
        os.close(r)


def test_a_libdbus_connection_gets_one_connection_at_a_time(socket_dir, loop, unregister_all):
    # The wrapper the server hands to the connection class can be caught
    # by a __new__ of its own.
    wrappers = []

    class Catching(d.Connection):
        def __new__(cls, wrapper, mainloop):
            wrappers.append(wrapper)
            return super().__new__(cls, wrapper, mainloop)

    server = Server(f"unix:path={socket_dir}/s", Catching, loop.mainloop)
    try:
        client = d.Connection(server.get_address(), loop.mainloop)
        assert loop.run_until(lambda: server.accepted)
        wrapper = wrappers[0]
        assert type(wrapper) is d._LibDBusConnection
        with pytest.raises(AssertionError, match="Newly created D-Bus connection already has a "
                                                 "Connection instance associated with it"):
            d.Connection(wrapper)
        first = weakref.ref(server.accepted.pop())
        gc.collect()
        assert first() is None
        # The first Connection closed it; a new one may take the wrapper.
        again = d.Connection(wrapper, d.NULL_MAIN_LOOP)
        assert not again.get_is_connected()
        client.close()
    finally:
        server.disconnect()


@pytest.mark.parametrize("cls", [d._LibDBusConnection, d.PendingCall, d.NativeMainLoop])
def test_types_made_only_by_the_module(cls):
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


@pytest.mark.parametrize("method", [
    # The class refuses before a Connection takes the libdbus connection.
    "__new__",
    "__init__",
], ids=["new", "init"])
def test_refused_connections_are_closed_without_aborting(child, method):
    res = child(f"""
        import tempfile, _ductwork as d, _ductwork_testloop
        loop = _ductwork_testloop.NativeTestLoop()
        class Refusing(d.Connection):
            def {method}(*args):
                raise RuntimeError('refused')
        class S(d._Server):
            def _on_new_connection(self, conn):
                raise AssertionError("not reached")
        server = S("unix:path=" + tempfile.mkdtemp() + "/s", Refusing, loop.mainloop)
        client = d.Connection(server.get_address(), loop.mainloop)
        result = loop.run_until(lambda: not client.get_is_connected(), 10)
        server.disconnect()
    """)
    assert res.result is True
    assert "RuntimeError: refused" in res.stderr
    assert "last reference" not in res.stderr


@pytest.mark.parametrize("send", [
    lambda conn, msg: conn.send_message(msg),
    lambda conn, msg: conn.send_message_with_reply(msg, print),
    lambda conn, msg: conn.send_message_with_reply_and_block(msg, 1.0),
], ids=["send", "with-reply", "and-block"])
def test_descriptors_on_a_connection_that_cannot_pass_them(loop, send):
    # TCP on the loopback interface passes no descriptors.
    server = Server("tcp:host=127.0.0.1,port=0", d.Connection, loop.mainloop)
    try:
        client = d.Connection(server.get_address(), loop.mainloop)
        assert loop.run_until(lambda: server.accepted and client.get_is_authenticated())
        r, w = os.pipe()
        msg = d.MethodCallMessage(None, "/fd", None, "Take")
        msg.append(d.UnixFd(w))
        os.close(r)
        os.close(w)
        with pytest.raises(DBusException) as info:
            send(client, msg)
        assert info.value.get_dbus_name() == "org.freedesktop.DBus.Error.Failed"
        assert "Cannot send file descriptors on this connection" in str(info.value)
        client.close()
        for conn in server.accepted:
            conn.close()
    finally:
        server.disconnect()


def _api_table():
    import ctypes
    get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
    get_pointer.restype, get_pointer.argtypes = ctypes.c_void_p, [ctypes.py_object,
                                                                   ctypes.c_char_p]
    return ctypes.cast(get_pointer(d._C_API, b"_ductwork._C_API"),
                       ctypes.POINTER(ctypes.c_void_p))


def test_a_main_loop_that_cannot_attach(bus_daemon, socket_dir):
    import ctypes
    table = _api_table()
    factory = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.c_void_p, ctypes.c_void_p,
                                ctypes.c_void_p, ctypes.c_void_p)(table[2])
    attempts = []
    refuse = ctypes.CFUNCTYPE(ctypes.c_uint, ctypes.c_void_p, ctypes.c_void_p)(
        lambda handle, data: attempts.append(handle) or 0)
    address = ctypes.cast(refuse, ctypes.c_void_p)
    loop = factory(address, address, None, None)
    fds = len(os.listdir("/proc/self/fd"))
    with pytest.raises(RuntimeError, match="The main loop could not attach the connection"):
        d.Connection(bus_daemon.address, loop)
    with pytest.raises(RuntimeError, match="The main loop could not attach the server"):
        d._Server(f"unix:path={socket_dir}/s", d.Connection, loop)
    assert len(attempts) == 2
    assert len(os.listdir("/proc/self/fd")) == fds
    assert not os.path.exists(f"{socket_dir}/s")


def test_the_capsule_borrows_a_connections_libdbus_connection(bus_daemon):
    import ctypes
    borrow = ctypes.PYFUNCTYPE(ctypes.c_void_p, ctypes.py_object)(_api_table()[1])
    lib = ctypes.CDLL("libdbus-1.so.3")
    lib.dbus_connection_get_unix_fd.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
    conn = d.Connection(bus_daemon.address, d.NULL_MAIN_LOOP)
    fd = ctypes.c_int(-1)
    assert lib.dbus_connection_get_unix_fd(borrow(conn), ctypes.byref(fd))
    assert fd.value == conn.get_unix_fd()
    conn.close()


def test_native_main_loop_data_and_free_function(bus_daemon, socket_dir):
    # A main loop made through the capsule's factory: its data goes to
    # each set-up function and to the free function when the loop dies; a
    # connection does not keep its loop, a server keeps it until it goes.
    import ctypes
    factory = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.c_void_p, ctypes.c_void_p,
                                ctypes.c_void_p, ctypes.c_void_p)(_api_table()[2])
    attached, freed = [], []
    attach = ctypes.CFUNCTYPE(ctypes.c_uint, ctypes.c_void_p, ctypes.c_void_p)(
        lambda handle, data: attached.append(data) or 1)
    free = ctypes.CFUNCTYPE(None, ctypes.c_void_p)(freed.append)
    attach_p, free_p = ctypes.cast(attach, ctypes.c_void_p), ctypes.cast(free, ctypes.c_void_p)

    # Nothing to free without data or without a free function.
    factory(attach_p, attach_p, free_p, None)
    factory(attach_p, attach_p, None, 7)
    assert freed == []

    loop = factory(attach_p, attach_p, free_p, 11)
    conn = d.Connection(bus_daemon.address, loop)
    del loop
    assert attached == [11] and freed == [11]
    conn.close()

    loop = factory(attach_p, attach_p, free_p, 12)
    server = d._Server(f"unix:path={socket_dir}/s", d.Connection, loop)
    del loop
    gc.collect()
    assert attached == [11, 12] and freed == [11]
    del server
    assert freed == [11, 12]


@pytest.mark.parametrize("action", ["disconnect", "drop", "drop-and-raise"])
def test_on_new_connection_ending_its_server(socket_dir, loop, caught_unraisable, action):
    # _on_new_connection disconnects the server, or drops the last
    # reference to it, while libdbus is still accepting on its behalf.
    holder, accepted = {}, []

    class Ending(d._Server):
        def _on_new_connection(self, conn):
            accepted.append(conn)
            if action == "disconnect":
                self.disconnect()
            else:
                del holder["server"]
                if action == "drop-and-raise":
                    raise KeyError("after dropping")

    server = Ending(f"unix:path={socket_dir}/s", d.Connection, loop.mainloop)
    address, ref = server.get_address(), weakref.ref(server)
    holder["server"] = server
    del server
    first = d.Connection(address, loop.mainloop)
    with caught_unraisable() as seen:
        assert loop.run_until(lambda: accepted and first.get_is_authenticated())
    assert [type(s.exc_value) for s in seen] == ([KeyError] if action == "drop-and-raise"
                                                else [])
    seen.clear()
    gc.collect()
    assert (ref() is None) == (action != "disconnect")
    assert not os.path.exists(f"{socket_dir}/s")
    with pytest.raises(DBusException):
        d.Connection(address)
    # The connection accepted before the server went still works.
    accepted[0]._register_object_path("/obj", echo)
    msg = d.MethodCallMessage(None, "/obj", "com.example.I", "Echo")
    msg.append("still here")
    assert call_and_wait(loop, first, msg).get_args_list() == ["still here"]
    accepted[0]._unregister_object_path("/obj")
    for conn in [first] + accepted:
        conn.close()
