"""Connections against the private bus: construction, the bus daemon's own
methods, calls and signals between two of our connections, object paths,
filters and the handler-result protocol, pending calls, timeouts, names,
and what a closed connection does."""

import os
import socket
import threading
import weakref

import pytest

import _ductwork as d
from dbus.exceptions import DBusException

MAIN_LOOP_TEXT = (
    "To make asynchronous calls, receive signals or export objects, D-Bus connections must be "
    "attached to a main loop by passing mainloop=... to the constructor or calling "
    "dbus.set_default_main_loop(...)")


def bus_call(call, member, *args, signature=None):
    return call(d.BUS_DAEMON_NAME, d.BUS_DAEMON_PATH, d.BUS_DAEMON_IFACE, member, *args,
                signature=signature)


def ask_bus(conn, call, member, *args, signature=None):
    reply = conn.send_message_with_reply_and_block(
        bus_call(call, member, *args, signature=signature), 10.0)
    return reply.get_args_list()


def replier(*values, signature=None):
    """An on_message handler that answers every method call with values."""
    def on_message(conn, msg):
        reply = d.MethodReturnMessage(msg)
        if values:
            reply.append(*values, signature=signature)
        conn.send_message(reply)
    return on_message


# ---- construction ----

@pytest.mark.parametrize("address, error, text", [
    (42, TypeError, "connection or str expected"),
    (None, TypeError, "connection or str expected"),
    ("unix:path=/nonexistent/socket", DBusException, None),
    ("not an address", DBusException, None),
    ("unix:path=/tmp/x\0y", ValueError, "embedded null character"),
    (b"unix:path=/tmp/x\0y", ValueError, "embedded null byte"),
], ids=["int", "none", "no-socket", "bad-address", "nul-in-str", "nul-in-bytes"])
def test_connection_constructor_errors(address, error, text):
    with pytest.raises(error) as info:
        d.Connection(address)
    if text:
        assert str(info.value) == text
    if error is DBusException:
        assert info.value.get_dbus_name().startswith("org.freedesktop.DBus.Error.")


@pytest.mark.parametrize("arg, error, text", [
    (3, ValueError, "Unknown bus type 3"),
    (-1, ValueError, "Unknown bus type -1"),
    (1.5, TypeError, "A string address or an integer bus type is required"),
    (b"unix:path=/x", TypeError, "A string address or an integer bus type is required"),
    (2 ** 80, OverflowError, None),
], ids=["3", "-1", "float", "bytes", "huge"])
def test_new_for_bus_argument_errors(arg, error, text):
    with pytest.raises(error) as info:
        d.Connection._new_for_bus(arg)
    if text:
        assert str(info.value) == text


@pytest.mark.parametrize("how", ["default", "session", "system", "starter", "address"])
def test_new_for_bus_registers_with_the_bus(bus_daemon, how):
    args = {"default": (), "session": (d.BUS_SESSION,), "system": (d.BUS_SYSTEM,),
            "starter": (d.BUS_STARTER,), "address": (bus_daemon.address,)}[how]
    conn = d.Connection._new_for_bus(*args)
    try:
        assert type(conn) is d.Connection
        assert conn.get_unique_name().startswith(":")
        assert conn.get_is_connected() and conn.get_is_authenticated()
    finally:
        conn.close()


def test_new_for_bus_makes_the_class_it_is_called_on_without_its_initialiser():
    class Sub(d.Connection):
        def __init__(self, *args, **kwargs):
            raise AssertionError("not run")

    conn = Sub._new_for_bus()
    try:
        assert type(conn) is Sub
    finally:
        conn.close()


def test_new_for_bus_errors_from_libdbus():
    with pytest.raises(DBusException) as info:
        d.Connection._new_for_bus("unix:path=/nonexistent/bus")
    assert info.value.get_dbus_name() == "org.freedesktop.DBus.Error.FileNotFound"


def test_connection_initialiser_accepts_anything(bus_daemon):
    class Sub(d.Connection):
        def __init__(self, *args):
            self.args = args

    conn = Sub(bus_daemon.address)
    assert conn.args == (bus_daemon.address,)
    assert d.Connection.__init__(conn, 1, 2, x=3) is None
    conn.close()


def test_connection_with_a_wrong_main_loop_closes_what_it_opened(bus_daemon):
    before = len(os.listdir("/proc/self/fd"))
    for _ in range(20):
        with pytest.raises(TypeError, match="A dbus.mainloop.NativeMainLoop instance is required"):
            d.Connection(bus_daemon.address, 42)
        with pytest.raises(TypeError, match="A dbus.mainloop.NativeMainLoop instance is required"):
            d.Connection._new_for_bus(d.BUS_SESSION, "not a loop")
    assert len(os.listdir("/proc/self/fd")) <= before + 1


def test_connection_is_weakly_referenced_and_freed(bus_daemon):
    conn = d.Connection._new_for_bus()
    ref = weakref.ref(conn)
    conn.add_message_filter(lambda c, m: NotImplemented)
    del conn
    assert ref() is None


def test_connection_in_a_cycle_is_collected(caught_unraisable):
    import gc

    class Holder:
        pass

    holder = Holder()
    holder.conn = d.Connection._new_for_bus(d.BUS_SESSION, d.NULL_MAIN_LOOP)
    holder.conn.add_message_filter(lambda c, m, h=holder: NotImplemented)
    holder.conn._register_object_path("/cycle", lambda c, m, h=holder: None)
    ref = weakref.ref(holder.conn)
    # The hook is in place before the cycle becomes garbage: an automatic
    # collection may free it at any allocation from then on.
    with caught_unraisable() as seen:
        del holder
        gc.collect()
    assert ref() is None
    # The path left registered is unregistered by libdbus after the object
    # went: that is reported, and nothing else.
    assert [type(s.exc_value) for s in seen] == [AssertionError]


# ---- the bus daemon's methods ----

def test_bus_daemon_methods(connect, call, unique_bus_name):
    conn = connect()
    bus_id = ask_bus(conn, call, "GetId")
    assert len(bus_id) == 1 and len(bus_id[0]) == 32
    name = unique_bus_name()
    assert ask_bus(conn, call, "RequestName", name, d.NAME_FLAG_DO_NOT_QUEUE,
                   signature="su") == [d.REQUEST_NAME_REPLY_PRIMARY_OWNER]
    assert ask_bus(conn, call, "RequestName", name, 0,
                   signature="su") == [d.REQUEST_NAME_REPLY_ALREADY_OWNER]
    names = ask_bus(conn, call, "ListNames")[0]
    assert name in names and conn.get_unique_name() in names
    assert ask_bus(conn, call, "GetNameOwner", name) == [conn.get_unique_name()]
    assert ask_bus(conn, call, "ReleaseName", name) == [d.RELEASE_NAME_REPLY_RELEASED]


def test_call_to_a_name_without_owner(connect, call):
    conn = connect()
    with pytest.raises(DBusException) as info:
        conn.send_message_with_reply_and_block(
            call("com.example.NoSuchOwner", "/", "com.example.I", "M"), 10.0)
    assert info.value.get_dbus_name() == "org.freedesktop.DBus.Error.ServiceUnknown"

    msg = call("com.example.NoSuchOwner", "/", "com.example.I", "M")
    msg.set_auto_start(False)
    with pytest.raises(DBusException) as info:
        conn.send_message_with_reply_and_block(msg, 10.0)
    assert info.value.get_dbus_name() == "org.freedesktop.DBus.Error.NameHasNoOwner"


def test_bus_error_reply_names_the_error(connect, call):
    conn = connect()
    with pytest.raises(DBusException) as info:
        ask_bus(conn, call, "GetNameOwner", "com.example.NoSuchName")
    assert info.value.get_dbus_name() == "org.freedesktop.DBus.Error.NameHasNoOwner"
    assert "com.example.NoSuchName" in info.value.get_dbus_message()


# ---- calls and signals between two of our connections ----

def test_method_calls_reach_object_paths_and_fallbacks(connect, call, loop):
    server, client = connect(), connect()
    seen = []

    def handler(tag):
        def on_message(conn, msg):
            assert conn is server
            seen.append((tag, msg.get_path(), msg.get_member(), msg.get_args_list()))
            reply = d.MethodReturnMessage(msg)
            reply.append(tag, msg.get_path(), signature="so")
            conn.send_message(reply)
        return on_message

    server._register_object_path("/com/example/exact", handler("exact"))
    server._register_object_path("/com/example/tree", handler("tree"), fallback=True)
    server._register_object_path(b"/com/example/tree/inner", handler("inner"))

    name = server.get_unique_name()
    cases = [
        ("/com/example/exact", ["exact", "/com/example/exact"]),
        ("/com/example/tree", ["tree", "/com/example/tree"]),
        ("/com/example/tree/a/b", ["tree", "/com/example/tree/a/b"]),
        ("/com/example/tree/inner", ["inner", "/com/example/tree/inner"]),
        ("/com/example/tree/inner/deeper", ["tree", "/com/example/tree/inner/deeper"]),
    ]
    for path, expected in cases:
        replies = []
        client.send_message_with_reply(call(name, path, "com.example.I", "Do", 7, signature="i"),
                                       replies.append, 10.0)
        assert loop.run_until(lambda: replies)
        assert replies[0].get_args_list() == expected
        assert isinstance(replies[0].get_args_list()[1], d.ObjectPath)
    assert all(args == [7] and member == "Do" for _, _, member, args in seen)

    # No handler below /com/example/exact: libdbus answers the call itself.
    replies = []
    client.send_message_with_reply(call(name, "/com/example/exact/child", "com.example.I", "Do"),
                                   replies.append, 10.0)
    assert loop.run_until(lambda: replies)
    assert replies[0].get_type() == d.MESSAGE_TYPE_ERROR
    assert replies[0].get_error_name() == "org.freedesktop.DBus.Error.UnknownMethod"


def test_handler_not_handling_gets_an_unknown_method_error(connect, call, loop):
    server, client = connect(), connect()
    server._register_object_path("/obj", lambda conn, msg: NotImplemented)
    replies = []
    client.send_message_with_reply(call(server.get_unique_name(), "/obj", "com.example.I", "M"),
                                   replies.append, 10.0)
    assert loop.run_until(lambda: replies)
    assert replies[0].get_error_name() == "org.freedesktop.DBus.Error.UnknownMethod"


def test_signals_reach_filters_of_another_connection(connect, call, loop):
    sender, receiver = connect(), connect()
    ask_bus(receiver, call, "AddMatch", "type='signal',interface='com.example.Signals'")
    got = []

    def on_signal(conn, msg):
        if msg.is_signal("com.example.Signals", "Changed"):
            got.append((msg.get_sender(), msg.get_path(), msg.get_args_list()))
            return None
        return NotImplemented

    receiver.add_message_filter(on_signal)
    signal = d.SignalMessage("/com/example/src", "com.example.Signals", "Changed")
    signal.append("state", {"k": 1}, signature="sa{si}")
    serial = sender.send_message(signal)
    assert serial > 0 and signal.get_serial() == serial
    assert loop.run_until(lambda: got)
    assert got == [(sender.get_unique_name(), "/com/example/src", ["state", {"k": 1}])]


def test_replies_to_received_messages_carry_their_arguments(connect, call, loop):
    server, client = connect(), connect()

    def on_message(conn, msg):
        a, b = msg.get_args_list()
        if b == 0:
            conn.send_message(d.ErrorMessage(msg, "com.example.Error.DivideByZero", "b is 0"))
        else:
            reply = d.MethodReturnMessage(msg)
            reply.append(a // b, signature="x")
            conn.send_message(reply)

    server._register_object_path("/calc", on_message)
    name = server.get_unique_name()
    results = []
    # The blocking call needs the server's connection dispatched meanwhile:
    # a thread blocks, the main thread runs the loop.
    thread = threading.Thread(target=lambda: results.append(
        client.send_message_with_reply_and_block(
            call(name, "/calc", "com.example.Calc", "Div", 7, 2, signature="xx"), 10.0)))
    thread.start()
    assert loop.run_until(lambda: results, 10.0)
    thread.join()
    assert results[0].get_args_list() == [3]
    assert type(results[0].get_args_list()[0]) is d.Int64

    replies = []
    client.send_message_with_reply(call(name, "/calc", "com.example.Calc", "Div", 1, 0,
                                        signature="xx"), replies.append, 10.0)
    assert loop.run_until(lambda: replies)
    assert replies[0].get_error_name() == "com.example.Error.DivideByZero"
    assert replies[0].get_args_list() == ["b is 0"]


def test_blocking_call_releases_the_interpreter_lock(connect, call, loop):
    # If the blocking call kept the lock, the loop below could not serve
    # the call and it would end with NoReply instead.
    server, client = connect(), connect()
    server._register_object_path("/echo", replier("pong"))
    replies, errors = [], []

    def block():
        try:
            replies.append(client.send_message_with_reply_and_block(
                call(server.get_unique_name(), "/echo", "com.example.I", "Ping"), 20.0))
        except DBusException as e:
            errors.append(e)

    thread = threading.Thread(target=block)
    thread.start()
    assert loop.run_until(lambda: replies or errors, 20.0)
    thread.join()
    assert not errors and replies[0].get_args_list() == ["pong"]


# ---- pending calls ----

def test_pending_call_block_delivers_the_reply_once(call):
    conn = d.Connection._new_for_bus()   # no main loop: only block() delivers
    try:
        replies = []
        pending = conn.send_message_with_reply(bus_call(call, "GetId"), replies.append)
        assert type(pending) is d.PendingCall
        pending.block()
        assert pending.get_completed()
        assert len(replies) == 1 and type(replies[0]) is d.MethodReturnMessage
        pending.block()
        assert len(replies) == 1
    finally:
        conn.close()


def test_pending_call_handler_runs_from_the_main_loop(connect, call, loop):
    conn = connect()
    replies = []
    pending = conn.send_message_with_reply(bus_call(call, "ListNames"), replies.append,
                                           require_main_loop=True)
    assert loop.run_until(lambda: replies)
    assert pending.get_completed()
    assert conn.get_unique_name() in replies[0].get_args_list()[0]


def test_pending_call_handler_outlives_the_pending_call_object(connect, call, loop):
    conn = connect()
    replies = []
    conn.send_message_with_reply(bus_call(call, "GetId"), replies.append)
    assert loop.run_until(lambda: replies)


def test_cancelled_pending_call_never_calls_its_handler(connect, call, loop):
    conn = connect()
    replies, later = [], []
    pending = conn.send_message_with_reply(bus_call(call, "GetId"), replies.append)
    pending.cancel()
    conn.send_message_with_reply(bus_call(call, "GetId"), later.append)
    assert loop.run_until(lambda: later)
    loop.iterate(0.05)
    assert replies == [] and not pending.get_completed()


def test_pending_call_kept_past_its_connection_ends_with_disconnected(call):
    replies = []
    conn = d.Connection._new_for_bus()
    pending = conn.send_message_with_reply(bus_call(call, "GetId"), replies.append)
    del conn
    assert not pending.get_completed()
    pending.block()
    assert pending.get_completed()
    assert [m.get_error_name() for m in replies] == ["org.freedesktop.DBus.Error.Disconnected"]


def test_timeouts_from_the_main_loop_end_unanswered_calls(connect, call, loop):
    server, client = connect(), connect()
    server._register_object_path("/silent", lambda conn, msg: None)   # never answers
    replies = []
    client.send_message_with_reply(call(server.get_unique_name(), "/silent", "com.example.I",
                                        "M"), replies.append, 0.2)
    fired = loop.stats()["timeouts_fired"]
    assert loop.run_until(lambda: replies, 10.0)
    assert replies[0].get_error_name() == "org.freedesktop.DBus.Error.NoReply"
    assert loop.stats()["timeouts_fired"] > fired


def test_blocking_call_times_out(connect, call):
    server, client = connect(), connect()
    server._register_object_path("/silent", lambda conn, msg: None)
    with pytest.raises(DBusException) as info:
        client.send_message_with_reply_and_block(
            call(server.get_unique_name(), "/silent", "com.example.I", "M"), 0.1)
    assert info.value.get_dbus_name() == "org.freedesktop.DBus.Error.NoReply"


@pytest.mark.parametrize("timeout, error", [
    (2147483.647, None),
    (2147483.648, "Timeout too long"),
    (float("inf"), "Timeout too long"),
    (-5, None),
    (float("-inf"), None),
    (float("nan"), "Timeout must be a number of seconds, not NaN"),
], ids=["max", "over-max", "inf", "negative", "minus-inf", "nan"])
def test_timeout_conversion(connect, call, timeout, error):
    conn = connect()
    if error:
        with pytest.raises(ValueError, match=error):
            conn.send_message_with_reply(bus_call(call, "GetId"), print, timeout)
        with pytest.raises(ValueError, match=error):
            conn.send_message_with_reply_and_block(bus_call(call, "GetId"), timeout)
    else:
        got = []
        conn.send_message_with_reply(bus_call(call, "GetId"), got.append, timeout).block()
        assert got and conn.send_message_with_reply_and_block(bus_call(call, "GetId"), timeout)


def test_a_refused_timeout_leaves_the_message_unsent(connect, call):
    conn = connect()
    msg = bus_call(call, "GetId")
    with pytest.raises(ValueError):
        conn.send_message_with_reply(msg, print, float("nan"))
    msg.set_destination(d.BUS_DAEMON_NAME)     # still changeable: not sent
    assert conn.send_message_with_reply_and_block(msg).get_args_list()


def test_sent_messages_can_no_longer_be_changed(connect, call):
    conn = connect()
    for send in (lambda m: conn.send_message(m),
                 lambda m: conn.send_message_with_reply(m, print),
                 lambda m: conn.send_message_with_reply_and_block(m)):
        msg = bus_call(call, "GetId")
        send(msg)
        with pytest.raises(DBusException, match="already been sent"):
            msg.set_destination("com.example.Other")
        with pytest.raises(DBusException, match="already been sent"):
            msg.append(1)
        # Sending it again is allowed: it goes out unchanged.
        conn.send_message(msg)


@pytest.mark.parametrize("method", ["send_message", "send_message_with_reply",
                                    "send_message_with_reply_and_block"])
def test_send_methods_check_the_message(connect, method):
    conn = connect()
    extra = (print,) if method == "send_message_with_reply" else ()
    with pytest.raises(TypeError, match="A dbus.lowlevel.Message instance is required"):
        getattr(conn, method)("not a message", *extra)
    with pytest.raises(DBusException, match="uninitialized"):
        getattr(conn, method)(d.Message(), *extra)


# ---- the main-loop requirement ----

def test_without_a_main_loop(call):
    conn = d.Connection._new_for_bus()
    try:
        for action in (conn._require_main_loop,
                       lambda: conn._register_object_path("/x", print),
                       lambda: conn._register_object_path(),  # checked before the arguments
                       lambda: conn.send_message_with_reply(bus_call(call, "GetId"), print,
                                                            require_main_loop=True)):
            with pytest.raises(RuntimeError) as info:
                action()
            assert str(info.value) == MAIN_LOOP_TEXT
    finally:
        conn.close()


def test_null_main_loop_counts_as_a_main_loop():
    conn = d.Connection._new_for_bus(d.BUS_SESSION, d.NULL_MAIN_LOOP)
    try:
        assert conn._require_main_loop() is None
        conn._register_object_path("/x", print)
        assert conn.list_exported_child_objects("/") == ["x"]
        conn._unregister_object_path("/x")
    finally:
        conn.close()


# ---- filters and the handler-result protocol ----

def deliver_signals(sender, loop, count=1, member="Sig"):
    for _ in range(count):
        sender.send_message(d.SignalMessage("/s", "com.example.Filters", member))
    sender.flush()


@pytest.fixture
def signal_pair(connect, call, loop):
    """(sender, receiver, wait): the receiver gets the sender's signals;
    wait(n) runs the loop until a final marker signal has reached it."""
    sender, receiver = connect(), connect()
    ask_bus(receiver, call, "AddMatch", "type='signal',interface='com.example.Filters'")
    marks = []

    def marker(conn, msg):
        if msg.get_member() == "Done":
            marks.append(msg)
        return NotImplemented

    receiver.add_message_filter(marker)

    def wait():
        before = len(marks)
        sender.send_message(d.SignalMessage("/s", "com.example.Filters", "Done"))
        assert loop.run_until(lambda: len(marks) > before)

    return sender, receiver, wait


@pytest.mark.parametrize("result, passes_on, report", [
    (None, False, None),
    (NotImplemented, True, None),
    (d.HANDLER_RESULT_HANDLED, False, None),
    (d.HANDLER_RESULT_NOT_YET_HANDLED, True, None),
    (7, True, (ValueError, "Integer return from D-Bus message handler callback should be a "
                           "DBUS_HANDLER_RESULT_... constant, not 7")),
    (-1, True, (ValueError, "not -1")),
    ("x", True, (TypeError, "Return from D-Bus message handler callback should be None, "
                            "NotImplemented or integer")),
    (RuntimeError("boom"), True, (RuntimeError, "boom")),
], ids=["none", "notimplemented", "handled", "not-yet", "seven", "negative", "str", "raises"])
def test_handler_result_protocol(signal_pair, caught_unraisable, result, passes_on, report):
    sender, receiver, wait = signal_pair
    first, second = [], []

    def filter_one(conn, msg):
        if msg.get_member() != "Sig":
            return NotImplemented
        first.append(msg)
        if isinstance(result, BaseException):
            raise result
        return result

    def filter_two(conn, msg):
        if msg.get_member() == "Sig":
            second.append(msg)
        return NotImplemented

    # The marker filter comes first; these two after it, in this order.
    receiver.add_message_filter(filter_one)
    receiver.add_message_filter(filter_two)
    with caught_unraisable() as seen:
        deliver_signals(sender, None)
        wait()
    assert len(first) == 1
    assert len(second) == (1 if passes_on else 0)
    if report:
        assert len(seen) == 1
        assert seen[0].exc_type is report[0] and report[1] in str(seen[0].exc_value)
    else:
        assert seen == []


def test_filter_raising_memory_error_asks_libdbus_to_try_again(signal_pair):
    sender, receiver, wait = signal_pair
    calls = []

    def flaky(conn, msg):
        if msg.get_member() == "Sig":
            calls.append(msg.get_serial())
            if len(calls) == 1:
                raise MemoryError
        return NotImplemented

    receiver.add_message_filter(flaky)
    deliver_signals(sender, None)
    wait()
    # HANDLER_RESULT_NEED_MEMORY leaves the message queued: it comes again.
    assert len(calls) == 2 and calls[0] == calls[1]


def test_filters_added_twice_and_removed(signal_pair):
    sender, receiver, wait = signal_pair
    calls = []

    def counting(conn, msg):
        if msg.get_member() == "Sig":
            calls.append(1)
        return NotImplemented

    receiver.add_message_filter(counting)
    receiver.add_message_filter(counting)
    deliver_signals(sender, None)
    wait()
    assert len(calls) == 2
    receiver.remove_message_filter(counting)
    deliver_signals(sender, None)
    wait()
    assert len(calls) == 3
    receiver.remove_message_filter(counting)
    with pytest.raises(ValueError):
        receiver.remove_message_filter(counting)
    deliver_signals(sender, None)
    wait()
    assert len(calls) == 3


def test_removing_a_filter_by_an_equal_callable(signal_pair):
    # Bound methods are equal, not identical: libdbus must be given the
    # object the filter was added with.
    sender, receiver, wait = signal_pair

    class Listener:
        def __init__(self):
            self.calls = 0

        def on_message(self, conn, msg):
            if msg.get_member() == "Sig":
                self.calls += 1
            return NotImplemented

    listener = Listener()
    receiver.add_message_filter(listener.on_message)
    receiver.remove_message_filter(listener.on_message)
    deliver_signals(sender, None)
    wait()
    assert listener.calls == 0
    with pytest.raises(ValueError):
        receiver.remove_message_filter(listener.on_message)


def test_filter_removing_itself_while_it_runs(signal_pair):
    sender, receiver, wait = signal_pair
    calls = []

    def once(conn, msg):
        if msg.get_member() != "Sig":
            return NotImplemented
        conn.remove_message_filter(once_holder.pop())   # the last reference goes
        calls.append(msg)
        return None

    once_holder = [once]
    receiver.add_message_filter(once)
    del once
    deliver_signals(sender, None, count=3)
    wait()
    assert len(calls) == 1


def test_filter_calling_back_into_its_connection(signal_pair, call):
    sender, receiver, wait = signal_pair
    answers = []

    def reentrant(conn, msg):
        if msg.get_member() != "Sig":
            return NotImplemented
        answers.append(conn.send_message_with_reply_and_block(bus_call(call, "GetId"), 10.0))
        conn.add_message_filter(lambda c, m: NotImplemented)
        conn.send_message(d.SignalMessage("/s", "com.example.Other", "Echo"))
        conn.flush()
        return None

    receiver.add_message_filter(reentrant)
    deliver_signals(sender, None)
    wait()
    assert len(answers) == 1 and answers[0].get_args_list()


# ---- object paths ----

def test_register_and_unregister_object_paths(connect, caught_unraisable):
    conn = connect()
    unregistered = []
    conn._register_object_path("/a/b", print, unregistered.append)
    conn._register_object_path("/c", print, fallback=True)
    assert conn.list_exported_child_objects("/") == ["a", "c"]
    assert conn.list_exported_child_objects("/a") == ["b"]
    assert conn.list_exported_child_objects("/a/b") == []

    with pytest.raises(KeyError, match="Can't register the object-path handler for '/a/b': "
                                       "there is already a handler"):
        conn._register_object_path("/a/b", print)
    conn._unregister_object_path("/a/b")
    # Unregistering from Python calls no on_unregister.
    assert unregistered == []
    with pytest.raises(KeyError, match="Can't unregister the object-path handler for '/a/b': "
                                       "there is no such handler"):
        conn._unregister_object_path("/a/b")
    conn._register_object_path("/a/b", print)
    conn._unregister_object_path(b"/a/b")
    assert conn.list_exported_child_objects("/") == ["c"]


def test_on_unregister_runs_when_libdbus_unregisters(bus_daemon, caught_unraisable):
    unregistered = []
    conn = d.Connection(bus_daemon.address, d.NULL_MAIN_LOOP)
    conn._register_object_path("/x", print, unregistered.append)
    conn.close()
    with caught_unraisable() as seen:
        del conn
    # The connection is gone when libdbus drops its paths: no Python
    # callback runs, and the missing Connection is reported.
    assert unregistered == []
    assert [type(s.exc_value) for s in seen] == [AssertionError]
    assert "does not have a Connection instance" in str(seen[0].exc_value)


@pytest.mark.parametrize("path, error, text", [
    (42, TypeError, "path must be a str, bytes, or unicode object"),
    ("a/b", ValueError, "Invalid object path 'a/b': does not start with '/'"),
    ("/a/", ValueError, "ends with '/' and is not just '/'"),
    ("/a\0b", ValueError, "embedded null byte"),
    (b"/a\0b", ValueError, "embedded null byte"),
], ids=["int", "relative", "trailing-slash", "nul-str", "nul-bytes"])
def test_register_object_path_errors(connect, path, error, text):
    conn = connect()
    with pytest.raises(error, match=text.replace("(", r"\(")):
        conn._register_object_path(path, print)
    assert conn.list_exported_child_objects("/") == []


def test_object_path_of_a_bytes_subclass_stops_at_nul(connect):
    class Path(bytes):
        pass

    conn = connect()
    conn._register_object_path(Path(b"/p\0ignored"), print)
    assert conn.list_exported_child_objects("/") == ["p"]
    conn._unregister_object_path("/p")


def test_list_exported_child_objects_validates(connect):
    with pytest.raises(ValueError, match="Invalid object path"):
        connect().list_exported_child_objects("nope")


def test_handler_unregistering_itself_while_it_runs(connect, call, loop):
    server, client = connect(), connect()
    calls = []

    def on_message(conn, msg):
        calls.append(msg)
        conn._unregister_object_path("/once")
        conn.send_message(d.MethodReturnMessage(msg))

    server._register_object_path("/once", on_message)
    replies = []
    for _ in range(2):
        client.send_message_with_reply(call(server.get_unique_name(), "/once", "com.example.I",
                                            "M"), replies.append, 10.0)
    assert loop.run_until(lambda: len(replies) == 2)
    assert len(calls) == 1
    assert replies[0].get_type() == d.MESSAGE_TYPE_METHOD_RETURN
    assert replies[1].get_error_name() == "org.freedesktop.DBus.Error.UnknownMethod"


def test_handler_raising_is_reported_and_libdbus_answers(connect, call, loop, caught_unraisable):
    server, client = connect(), connect()

    def broken(conn, msg):
        raise KeyError("no such thing")

    server._register_object_path("/broken", broken)
    replies = []
    with caught_unraisable() as seen:
        client.send_message_with_reply(call(server.get_unique_name(), "/broken", "com.example.I",
                                            "M"), replies.append, 10.0)
        assert loop.run_until(lambda: replies)
    assert [type(s.exc_value) for s in seen] == [KeyError]
    assert replies[0].get_error_name() == "org.freedesktop.DBus.Error.UnknownMethod"


# ---- names, flags and descriptors ----

def test_unique_name_of_a_peer_to_peer_connection(tmp_path, loop):
    accepted = []

    class Server(d._Server):
        def _on_new_connection(self, conn):
            accepted.append(conn)

    server = Server(f"unix:path={tmp_path}/s", d.Connection, loop.mainloop)
    try:
        conn = d.Connection(server.get_address(), loop.mainloop)
        with pytest.raises(DBusException, match="This connection has no unique name yet"):
            conn.get_unique_name()
        conn.set_unique_name(":1.42")
        assert conn.get_unique_name() == ":1.42"
        with pytest.raises(ValueError, match="This connection already has a unique name: ':1.42'"):
            conn.set_unique_name(":1.43")
        conn.close()
    finally:
        server.disconnect()


def test_unix_descriptor_and_peer_credentials(connect):
    conn = connect()
    fd = conn.get_unix_fd()
    assert isinstance(fd, int) and os.fstat(fd)
    with socket.socket(fileno=os.dup(fd)) as sock:
        assert sock.family == socket.AF_UNIX
    assert conn.get_peer_unix_user() == 0 or conn.get_peer_unix_user() is None
    assert conn.get_peer_unix_process_id() in (None, *range(1, 2 ** 22))
    conn.set_exit_on_disconnect(False)
    conn.set_allow_anonymous(True)


def test_flush_sends_what_is_queued(connect, call, loop):
    sender, receiver = connect(), connect()
    ask_bus(receiver, call, "AddMatch", "type='signal',interface='com.example.Flush'")
    got = []
    receiver.add_message_filter(lambda c, m: got.append(m) if m.get_interface() ==
                                "com.example.Flush" else NotImplemented)
    for i in range(50):
        sender.send_message(d.SignalMessage("/f", "com.example.Flush", "S"))
    sender.flush()
    assert loop.run_until(lambda: len(got) == 50)


# ---- a closed connection: libdbus decides, nothing aborts ----

CLOSED_CASES = [
    # id, action, expected result or exception type
    ("is-connected", lambda c, m: c.get_is_connected(), False),
    ("send", lambda c, m: c.send_message(m) > 0, True),
    ("send-with-reply", lambda c, m: c.send_message_with_reply(m, print), DBusException),
    ("send-and-block", lambda c, m: c.send_message_with_reply_and_block(m), DBusException),
    ("flush", lambda c, m: c.flush(), None),
    ("close-again", lambda c, m: c.close(), None),
    ("register", lambda c, m: c._register_object_path("/x", print), None),
    ("list", lambda c, m: c.list_exported_child_objects("/"), []),
    ("filter", lambda c, m: c.add_message_filter(print), None),
    ("unique-name", lambda c, m: c.get_unique_name().startswith(":"), True),
    ("unix-fd", lambda c, m: c.get_unix_fd(), None),
    ("peer-user", lambda c, m: c.get_peer_unix_user(), None),
    ("authenticated", lambda c, m: c.get_is_authenticated(), True),
]


@pytest.mark.parametrize("action, expected", [c[1:] for c in CLOSED_CASES],
                         ids=[c[0] for c in CLOSED_CASES])
def test_calls_on_a_closed_connection(connect, call, action, expected):
    conn = connect()
    conn.close()
    msg = bus_call(call, "GetId")
    if isinstance(expected, type) and issubclass(expected, BaseException):
        with pytest.raises(expected) as info:
            action(conn, msg)
        if expected is DBusException:
            assert info.value.get_dbus_name() in (None, "org.freedesktop.DBus.Error.Disconnected")
    else:
        assert action(conn, msg) == expected


# ---- Unix descriptors through the bus daemon ----

def test_unix_fds_pass_through_the_bus_daemon(connect, call, loop):
    server, client = connect(), connect()
    assert client.get_unix_fd() is not None
    received = []

    def keep_fd(conn, msg):
        fd, note = msg.get_args_list()
        received.append((fd.take(), note))
        conn.send_message(d.MethodReturnMessage(msg))

    server._register_object_path("/fd", keep_fd)
    r, w = os.pipe()
    try:
        msg = call(server.get_unique_name(), "/fd", "com.example.Fd", "Take", d.UnixFd(w), "pipe",
                   signature="hs")
        os.close(w)
        replies = []
        client.send_message_with_reply(msg, replies.append, 10.0)
        assert loop.run_until(lambda: replies)
        assert replies[0].get_type() == d.MESSAGE_TYPE_METHOD_RETURN
        fd, note = received[0]
        assert note == "pipe" and fd != w
        os.write(fd, b"over the bus")
        os.close(fd)
        assert os.read(r, 100) == b"over the bus"
    finally:
        os.close(r)


def test_threads_sharing_connections(child):
    # Four threads make blocking calls on one connection while another
    # thread runs the loop that dispatches both connections; a lock taken
    # in the wrong order would hang the child, which the timeout ends.
    res = child("""
        import threading, _ductwork as d, _ductwork_testloop
        loop = _ductwork_testloop.NativeTestLoop()
        server = d.Connection._new_for_bus(d.BUS_SESSION, loop.mainloop)
        client = d.Connection._new_for_bus(d.BUS_SESSION, loop.mainloop)
        def echo(conn, msg):
            reply = d.MethodReturnMessage(msg)
            reply.append(*msg.get_args_list())
            conn.send_message(reply)
        server._register_object_path("/echo", echo)
        signals = []
        client.add_message_filter(lambda c, m: signals.append(m) if m.get_type() == 4
                                  else NotImplemented)
        stop = []
        looper = threading.Thread(target=lambda: loop.run_until(lambda: stop, 60))
        looper.start()
        answers, errors = [], []
        def worker(n):
            try:
                for i in range(50):
                    m = d.MethodCallMessage(server.get_unique_name(), "/echo", "com.example.I", "E")
                    m.append(n, i, signature="ii")
                    reply = client.send_message_with_reply_and_block(m, 20)
                    answers.append(tuple(reply.get_args_list()))
            except Exception as e:
                errors.append(repr(e))
        workers = [threading.Thread(target=worker, args=(n,)) for n in range(4)]
        for w in workers: w.start()
        for w in workers: w.join()
        stop.append(1)
        looper.join()
        server._unregister_object_path("/echo")
        result = [sorted(answers) == sorted((n, i) for n in range(4) for i in range(50)), errors]
    """, timeout=90)
    assert res.result == [True, []]
