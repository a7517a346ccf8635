"""A _Server under load: many client connections of ours at once, each
with several calls in flight, every call answered exactly once, all driven
by one poll() main loop.

The default size is 100 clients of 100 calls each. QUILLON_DBUS_LOAD=full
runs a larger one (500 clients of 200 calls)."""

import os
import shutil
import tempfile
import uuid

import pytest

import _ductwork as d

FULL = os.environ.get("QUILLON_DBUS_LOAD") == "full"
CLIENTS, CALLS = (500, 200) if FULL else (100, 100)
IFACE = "com.example.Load"


class LoadConnection(d.Connection):
    """The class of the server's side of each accepted connection."""


class LoadServer(d._Server):
    """Exports /load on every accepted connection, where Echo answers with
    its own arguments; counts the calls it answered."""

    def __init__(self, *args, **kwargs):
        self.accepted = []
        self.calls_seen = 0

    def _on_new_connection(self, conn):
        conn.set_exit_on_disconnect(False)
        conn._register_object_path("/load", self.on_message)
        self.accepted.append(conn)

    def on_message(self, conn, msg):
        if msg.get_member() != "Echo":
            return NotImplemented
        self.calls_seen += 1
        reply = d.MethodReturnMessage(msg)
        reply.append(*msg.get_args_list(), signature="uu")
        conn.send_message(reply)
        return None


class Client:
    """One client connection making `calls` Echo calls, `in_flight` at a
    time, each the next as soon as a reply comes back."""

    def __init__(self, index, address, mainloop, calls, in_flight):
        self.index = index
        self.conn = d.Connection(address, mainloop)
        self.conn.set_exit_on_disconnect(False)
        self.calls = calls
        self.sent = 0
        self.replies = {}
        self.errors = []
        self.pending = []
        for _ in range(min(in_flight, calls)):
            self.send_next()

    def send_next(self):
        n = self.sent
        self.sent += 1
        msg = d.MethodCallMessage(None, "/load", IFACE, "Echo")
        msg.append(self.index, n, signature="uu")
        self.pending.append(self.conn.send_message_with_reply(
            msg, lambda reply, n=n: self.on_reply(n, reply), 60.0))

    def on_reply(self, n, reply):
        if isinstance(reply, d.ErrorMessage):
            self.errors.append((n, reply.get_error_name(), reply.get_args_list()))
        else:
            args = reply.get_args_list()
            if n in self.replies:
                self.errors.append((n, "answered twice", args))
            self.replies[n] = args
        if self.sent < self.calls:
            self.send_next()

    @property
    def done(self):
        return len(self.replies) + len(self.errors) >= self.calls


@pytest.fixture
def socket_dir():
    # A short directory of our own: unix socket paths are limited to 108
    # bytes.
    path = tempfile.mkdtemp(prefix="load-")
    yield path
    shutil.rmtree(path, ignore_errors=True)


# Calls in flight per client: one at a time, a few, all at once.
@pytest.mark.parametrize("in_flight", [1, 5, CALLS])
def test_concurrent_clients_lose_no_reply(loop, socket_dir, in_flight):
    server = LoadServer(f"unix:path={socket_dir}/srv-{uuid.uuid4().hex[:8]}", LoadConnection,
                        loop.mainloop)
    clients = []
    try:
        clients = [Client(i, server.get_address(), loop.mainloop, CALLS, in_flight)
                   for i in range(CLIENTS)]
        assert loop.run_until(lambda: all(c.done for c in clients), timeout=300 if FULL else 120)
        assert len(server.accepted) == CLIENTS
        assert all(type(conn) is LoadConnection for conn in server.accepted)
        assert server.calls_seen == CLIENTS * CALLS
        for c in clients:
            assert c.errors == []
            assert sorted(c.replies) == list(range(CALLS))
            assert all(c.replies[n] == [d.UInt32(c.index), d.UInt32(n)] for n in range(CALLS))
            assert all(p.get_completed() for p in c.pending)
        assert all(conn.get_is_connected() for conn in server.accepted)
        # The server's side sees every client go.
        for c in clients:
            c.conn.close()
        assert loop.run_until(lambda: not any(conn.get_is_connected()
                                              for conn in server.accepted), timeout=60)
    finally:
        for c in clients:
            c.conn.close()
        for conn in server.accepted:
            conn._unregister_object_path("/load")
            conn.close()
        server.disconnect()
        loop.run_until(lambda: False, timeout=0.05)
