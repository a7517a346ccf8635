"""Wire compatibility: what passes on a private bus, captured with
dbus-monitor and decoded by jeepney, and messages of other implementations
(jeepney, dbus-send, gdbus)."""

import os
import struct
import sys
import threading
import uuid

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wire  # noqa: E402
from test_marshal import ROUND_TRIPS  # noqa: E402

import _ductwork as d  # noqa: E402


@pytest.fixture
def capture(bus_daemon):
    with wire.Capture(bus_daemon.address) as cap:
        yield cap


def unique_member():
    return "M" + uuid.uuid4().hex[:12]


# --- the helper itself -----------------------------------------------------

def test_pcap_stream_fed_in_pieces_gives_whole_records():
    records = [b"first message", b"", b"x" * 70000]
    stream = struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 1 << 27, wire.LINKTYPE_DBUS)
    for r in records:
        stream += struct.pack("<IIII", 1, 2, len(r), len(r)) + r
    assert wire.parse_pcap(stream) == records
    reader = wire.PcapReader()
    got = []
    for i in range(0, len(stream), 7):
        got += reader.feed(stream[i:i + 7])
    assert got == records
    with pytest.raises(ValueError, match="not a pcap stream"):
        wire.parse_pcap(b"\0" * 24)


DBUS_SEND_ARGS = [
    (["string:h\u00e9llo", "int32:-5", "uint16:7", "boolean:true", "double:2.5", "byte:255"],
     "siqbdy", ("h\u00e9llo", -5, 7, True, 2.5, 255)),
    (["int64:-9000000000", "uint64:18446744073709551615", "objpath:/a/b", "int16:-3",
      "uint32:4294967295"],
     "xtonu", (-9000000000, 18446744073709551615, "/a/b", -3, 4294967295)),
    (["array:int32:1,2,3", "array:string:a,b", "array:byte:1,2"],
     "aiasay", ([1, 2, 3], ["a", "b"], b"\x01\x02")),
    (["dict:string:int32:a,1,b,2", "variant:uint16:3", "variant:string:x"],
     "a{si}vv", ({"a": 1, "b": 2}, ("q", 3), ("s", "x"))),
]


@pytest.mark.parametrize("args, sig, body", DBUS_SEND_ARGS, ids=[a[1] for a in DBUS_SEND_ARGS])
def test_capture_decodes_a_signal_of_dbus_send(bus_daemon, capture, args, sig, body):
    member = unique_member()
    done = wire.dbus_send(bus_daemon.address, "/com/example/wire", f"com.example.Wire.{member}",
                          *args, signal=True)
    assert done.returncode == 0, done.stderr
    msg = capture.wait_for(lambda m: m.member == member)
    assert (msg.type, msg.path, msg.interface) == ("signal", "/com/example/wire",
                                                   "com.example.Wire")
    assert msg.signature == sig
    assert msg.body == body


def test_capture_decodes_a_method_call_of_dbus_send_and_its_reply(bus_daemon, capture):
    done = wire.dbus_send(bus_daemon.address, "/org/freedesktop/DBus",
                          "org.freedesktop.DBus.GetNameOwner", "string:org.freedesktop.DBus",
                          destination="org.freedesktop.DBus")
    assert done.returncode == 0, done.stderr
    call = capture.wait_for(lambda m: m.member == "GetNameOwner")
    assert (call.type, call.destination, call.signature, call.body) == (
        "method_call", "org.freedesktop.DBus", "s", ("org.freedesktop.DBus",))
    reply = capture.wait_for(lambda m: m.reply_serial == call.serial
                             and m.destination == call.sender)
    assert (reply.type, reply.signature, reply.body) == (
        "method_return", "s", ("org.freedesktop.DBus",))


def test_capture_decodes_what_jeepney_sends(bus_daemon, capture):
    member = unique_member()
    body = ({"k": ("i", 1), "l": ("v", ("s", "deep"))}, [(1, "a"), (2, "b")], b"\0\xff",
            ("ai", [1, 2]))
    with wire.JeepneyPeer(bus_daemon.address) as peer:
        peer.emit("/com/example/jeep", "com.example.Jeep", member, "a{sv}a(is)ayv", body)
        msg = capture.wait_for(lambda m: m.member == member)
        assert msg.sender == peer.unique_name
        reply = peer.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                          "org.freedesktop.DBus", "NameHasOwner", "s", (peer.unique_name,))
        assert reply.body == (True,)
    assert (msg.type, msg.signature, msg.body) == ("signal", "a{sv}a(is)ayv", body)
    call = capture.wait_for(lambda m: m.member == "NameHasOwner")
    assert call.body == (peer.unique_name,)


def test_capture_decodes_what_gdbus_emits(bus_daemon, capture):
    member = unique_member()
    done = wire.gdbus_emit(bus_daemon.address, "/com/example/g", f"com.example.G.{member}",
                           "<@ai [1]>", "{'a': <int16 3>}", "@ay [1,2]", "(1, 'x')", "true",
                           "objectpath '/o'", "signature 'ai'")
    assert done.returncode == 0, done.stderr
    msg = capture.wait_for(lambda m: m.member == member)
    assert msg.signature == "va{sv}ay(is)bog"
    assert msg.body == (("ai", [1]), {"a": ("n", 3)}, b"\x01\x02", (1, "x"), True, "/o", "ai")


@pytest.mark.parametrize("sig, values, expected", [
    ("v", ["deep"], ("s", "deep")),
    ("a{sv}", [{"a": 1}], {"a": ("i", 1)}),
])
def test_to_jeepney_wraps_variants_by_level(sig, values, expected):
    m = d.SignalMessage("/a", "com.example.I", "S")
    m.append(*values, signature=sig)
    assert wire.to_jeepney(m.get_args_list()[0], sig) == expected
    deep = d.String("x", variant_level=3)
    assert wire.to_jeepney(deep, "v") == ("v", ("v", ("s", "x")))


# --- our module on the wire --------------------------------------------------

@pytest.fixture(scope="module")
def ours(bus_daemon):
    conn = d.Connection._new_for_bus(bus_daemon.address, d.NULL_MAIN_LOOP)
    conn.set_exit_on_disconnect(False)
    yield conn
    conn.close()


@pytest.fixture
def dispatcher(ours):
    return wire.Dispatcher(ours)


# jeepney's decoding is compared with the typed values appended, or with
# the row's typed values read back where it appends plain Python values.
@pytest.mark.parametrize("sig, values, expected", ROUND_TRIPS,
                         ids=[f"{i}-{r[0]}" for i, r in enumerate(ROUND_TRIPS)])
def test_what_we_send_decodes_with_jeepney(capture, ours, sig, values, expected):
    member = unique_member()
    m = d.SignalMessage("/com/example/wire", "com.example.Wire", member)
    m.append(*values, signature=sig)
    typed = values if expected is None else expected
    serial = ours.send_message(m)
    ours.flush()
    got = capture.wait_for(lambda w: w.member == member)
    assert (got.type, got.serial, got.sender, got.path, got.interface) == (
        "signal", serial, ours.get_unique_name(), "/com/example/wire", "com.example.Wire")
    assert got.signature == sig
    assert got.body == wire.body_to_jeepney(typed, sig)


def test_our_method_call_and_its_reply_on_the_wire(capture, ours):
    call = d.MethodCallMessage("org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "GetNameOwner")
    call.append("org.freedesktop.DBus")
    reply = ours.send_message_with_reply_and_block(call, 10.0)
    assert reply.get_args_list() == ["org.freedesktop.DBus"]
    sent = capture.wait_for(lambda w: w.member == "GetNameOwner"
                            and w.sender == ours.get_unique_name())
    assert (sent.type, sent.destination, sent.path, sent.interface, sent.signature,
            sent.body) == ("method_call", "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "s", ("org.freedesktop.DBus",))
    back = capture.wait_for(lambda w: w.reply_serial == sent.serial
                            and w.destination == ours.get_unique_name())
    assert back.type == "method_return"
    assert back.serial == reply.get_serial()


class Inbox:
    """A filter of our connection keeping the messages of one member."""

    def __init__(self, conn, member):
        self.member = member
        self.messages = []
        self.conn = conn
        conn.add_message_filter(self)

    def __call__(self, conn, msg):
        if msg.get_member() != self.member:
            return NotImplemented
        self.messages.append(msg)
        return None

    def close(self):
        self.conn.remove_message_filter(self)


@pytest.fixture
def inbox(ours):
    boxes = []

    def make(member):
        box = Inbox(ours, member)
        boxes.append(box)
        return box
    yield make
    for box in boxes:
        box.close()


# (jeepney's signature and body; the same as dbus-send's arguments; the same
# in GVariant text for gdbus; what we read)
RECEIVED = [
    ("siqbdy", ("h\u00e9llo", -5, 7, True, 2.5, 255),
     ["string:h\u00e9llo", "int32:-5", "uint16:7", "boolean:true", "double:2.5", "byte:255"],
     ["'h\u00e9llo'", "-5", "uint16 7", "true", "2.5", "byte 255"],
     [d.String("h\u00e9llo"), d.Int32(-5), d.UInt16(7), d.Boolean(True), d.Double(2.5),
      d.Byte(255)]),
    ("xtonu", (-9000000000, 2**64 - 1, "/a/b", -3, 2**32 - 1),
     ["int64:-9000000000", "uint64:18446744073709551615", "objpath:/a/b", "int16:-3",
      "uint32:4294967295"],
     ["int64 -9000000000", "uint64 18446744073709551615", "objectpath '/a/b'", "int16 -3",
      "uint32 4294967295"],
     [d.Int64(-9000000000), d.UInt64(2**64 - 1), d.ObjectPath("/a/b"), d.Int16(-3),
      d.UInt32(2**32 - 1)]),
    ("aiasay", ([1, 2, 3], ["a", "b"], b"\x01\x02"),
     ["array:int32:1,2,3", "array:string:a,b", "array:byte:1,2"],
     ["[1, 2, 3]", "['a', 'b']", "@ay [1, 2]"],
     [d.Array([d.Int32(1), d.Int32(2), d.Int32(3)], signature="i"),
      d.Array([d.String("a"), d.String("b")], signature="s"),
      d.Array([d.Byte(1), d.Byte(2)], signature="y")]),
    ("a{si}vv", ({"a": 1, "b": 2}, ("q", 3), ("s", "x")),
     ["dict:string:int32:a,1,b,2", "variant:uint16:3", "variant:string:x"],
     ["{'a': 1, 'b': 2}", "<uint16 3>", "<'x'>"],
     [d.Dictionary({d.String("a"): d.Int32(1), d.String("b"): d.Int32(2)}, signature="si"),
      d.UInt16(3, variant_level=1), d.String("x", variant_level=1)]),
    # what dbus-send cannot write
    ("va{sv}(is)a(ii)", (("v", ("i", 5)), {"k": ("v", ("s", "deep"))}, (1, "x"), [(1, 2)]),
     None,
     ["<<5>>", "{'k': <<'deep'>>}", "(1, 'x')", "[(1, 2)]"],
     [d.Int32(5, variant_level=2),
      d.Dictionary({d.String("k"): d.String("deep", variant_level=2)}, signature="sv"),
      d.Struct((d.Int32(1), d.String("x"))),
      d.Array([d.Struct((d.Int32(1), d.Int32(2)))], signature="(ii)")]),
    ("vg", (("ai", [7]), "a{sv}"), None, ["<[7]>", "signature 'a{sv}'"],
     [d.Array([d.Int32(7)], signature="i", variant_level=1), d.Signature("a{sv}")]),
]
RECEIVED_IDS = [r[0] for r in RECEIVED]


def send_signal(sender, address, member, destination, row):
    sig, body, send_args, gvariant_args, _ = row
    name = f"com.example.WireIn.{member}"
    if sender == "jeepney":
        with wire.JeepneyPeer(address) as peer:
            peer.emit("/com/example/in", "com.example.WireIn", member, sig, body,
                      destination=destination)
        return
    if sender == "dbus-send":
        done = wire.dbus_send(address, "/com/example/in", name, *send_args,
                              destination=destination, signal=True)
    else:
        done = wire.gdbus_emit(address, "/com/example/in", name, *gvariant_args,
                               destination=destination)
    assert done.returncode == 0, done.stderr


@pytest.mark.parametrize("sender, row", [
    (sender, row) for row in RECEIVED for sender in ("jeepney", "dbus-send", "gdbus")
    if sender != "dbus-send" or row[2] is not None],
    ids=lambda v: v if isinstance(v, str) else v[0])
def test_signals_of_other_implementations_reach_our_filter(
        same, bus_daemon, ours, dispatcher, inbox, sender, row):
    member = unique_member()
    box = inbox(member)
    send_signal(sender, bus_daemon.address, member, ours.get_unique_name(), row)
    dispatcher.until(lambda: box.messages)
    (msg,) = box.messages
    assert isinstance(msg, d.SignalMessage)
    assert (msg.get_path(), msg.get_interface()) == ("/com/example/in", "com.example.WireIn")
    assert msg.get_signature() == row[0]
    got = msg.get_args_list()
    assert same(got, row[4]), got


class EchoObject:
    """An object path of our connection answering each call with its own
    arguments (by the same signature) and keeping the calls."""

    def __init__(self, conn, path):
        self.calls = []
        self.path = path
        conn._register_object_path(path, self.on_message)

    def on_message(self, conn, msg):
        if msg.get_member() == "Introspect":
            conn.send_message(d.ErrorMessage(msg, "org.freedesktop.DBus.Error.UnknownMethod",
                                             "no introspection here"))
            return None
        self.calls.append(msg)
        if msg.get_member() == "Fail":
            conn.send_message(d.ErrorMessage(msg, "com.example.Error.Failed",
                                             "it failed, as asked"))
            return None
        if msg.get_no_reply():
            return None
        reply = d.MethodReturnMessage(msg)
        reply.append(*msg.get_args_list(), signature=msg.get_signature())
        conn.send_message(reply)
        return None


@pytest.fixture
def echo(ours):
    path = f"/com/example/echo/{uuid.uuid4().hex}"
    obj = EchoObject(ours, path)
    yield obj
    ours._unregister_object_path(path)


def call_from_thread(dispatcher, func):
    """func() run in a thread while our connection is dispatched, so that
    a blocking peer can be answered by us."""
    result = {}

    def run():
        try:
            result["value"] = func()
        except BaseException as e:  # re-raised below
            result["error"] = e
    t = threading.Thread(target=run)
    t.start()
    dispatcher.until(lambda: not t.is_alive(), timeout=20)
    t.join()
    if "error" in result:
        raise result["error"]
    return result["value"]


@pytest.mark.parametrize("row", RECEIVED, ids=RECEIVED_IDS)
def test_jeepney_calls_our_object(same, bus_daemon, ours, dispatcher, echo, row):
    sig, body = row[0], row[1]
    with wire.JeepneyPeer(bus_daemon.address) as peer:
        reply = call_from_thread(dispatcher, lambda: peer.call(
            ours.get_unique_name(), echo.path, "com.example.Echo", "Echo", sig, body))
        (msg,) = echo.calls
        assert isinstance(msg, d.MethodCallMessage)
        assert msg.get_sender() == peer.unique_name
    assert same(msg.get_args_list(), row[4])
    assert reply.header.fields.get(wire_header("signature"), "") == sig
    assert tuple(reply.body) == body


def wire_header(name):
    return wire.HeaderFields[name]


@pytest.mark.parametrize("row", [r for r in RECEIVED if r[2] is not None],
                         ids=[r[0] for r in RECEIVED if r[2] is not None])
def test_dbus_send_calls_our_object(same, bus_daemon, ours, dispatcher, echo, row):
    argv = wire.dbus_send_argv(bus_daemon.address, echo.path, "com.example.Echo.Echo", *row[2],
                               destination=ours.get_unique_name())
    done = wire.run_while_dispatching(argv, dispatcher)
    assert done.returncode == 0, done.stderr
    (msg,) = echo.calls
    assert same(msg.get_args_list(), row[4])
    assert f"reply_serial={msg.get_serial()}" in done.stdout


@pytest.mark.parametrize("row", RECEIVED, ids=RECEIVED_IDS)
def test_gdbus_calls_our_object(same, bus_daemon, ours, dispatcher, echo, row):
    argv = wire.gdbus_call_argv(bus_daemon.address, ours.get_unique_name(), echo.path,
                                "com.example.Echo.Echo", *row[3])
    done = wire.run_while_dispatching(argv, dispatcher)
    assert done.returncode == 0, done.stderr
    (msg,) = echo.calls
    assert msg.get_signature() == row[0]
    assert same(msg.get_args_list(), row[4])
    assert done.stdout.startswith("(")


def test_our_error_reply_reaches_jeepney(bus_daemon, ours, dispatcher, echo, capture):
    with wire.JeepneyPeer(bus_daemon.address) as peer:
        reply = call_from_thread(dispatcher, lambda: peer.call(
            ours.get_unique_name(), echo.path, "com.example.Echo", "Fail", "s", ("x",)))
        (msg,) = echo.calls
        assert msg.get_sender() == peer.unique_name
    assert reply.header.fields[wire_header("error_name")] == "com.example.Error.Failed"
    assert tuple(reply.body) == ("it failed, as asked",)
    # ours may also answer calls that earlier tests left queued for it
    # (with UnknownMethod, to itself): the reply wanted is the one to peer.
    sent = capture.wait_for(lambda w: w.type == "error" and w.sender == ours.get_unique_name()
                            and w.destination == peer.unique_name)
    assert (sent.error_name, sent.reply_serial, sent.signature, sent.body) == (
        "com.example.Error.Failed", msg.get_serial(), "s", ("it failed, as asked",))


# libdbus's header flag bits: no reply expected 1, no auto start 2
@pytest.mark.parametrize("no_reply, auto_start, flags", [
    (False, True, 0), (True, True, 1), (False, False, 2), (True, False, 3)])
def test_our_header_flags_on_the_wire(capture, ours, no_reply, auto_start, flags):
    member = unique_member()
    msg = d.MethodCallMessage(ours.get_unique_name(), "/com/example/nowhere",
                              "com.example.Flags", member)
    msg.set_no_reply(no_reply)
    msg.set_auto_start(auto_start)
    ours.send_message(msg)
    ours.flush()
    got = capture.wait_for(lambda w: w.member == member)
    assert got.flags == flags


@pytest.mark.parametrize("flags", [0, 1, 2, 3])
def test_we_read_the_header_flags_jeepney_sets(bus_daemon, ours, dispatcher, echo, flags):
    from jeepney import DBusAddress, new_method_call
    from jeepney.low_level import MessageFlag
    msg = new_method_call(DBusAddress(echo.path, bus_name=ours.get_unique_name(),
                                      interface="com.example.Echo"), "Echo", "i", (1,))
    msg.header.flags = MessageFlag(flags)
    with wire.JeepneyPeer(bus_daemon.address) as peer:
        peer.conn.send(msg)
        dispatcher.until(lambda: echo.calls)
    (got,) = echo.calls
    assert got.get_no_reply() is bool(flags & 1)
    assert got.get_auto_start() is not bool(flags & 2)
