"""Wire compatibility: what passes on a private bus, captured with
dbus-monitor and decoded by jeepney, and messages of other implementations
(jeepney, dbus-send, gdbus)."""

import os
import sys
import uuid

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wire  # noqa: E402

from testsupport.dbusdaemon import BusDaemon  # noqa: E402


@pytest.fixture(scope="module")
def wire_bus():
    with BusDaemon() as bus:
        yield bus


@pytest.fixture
def capture(wire_bus):
    with wire.Capture(wire_bus.address) as cap:
        yield cap


def unique_member():
    return "M" + uuid.uuid4().hex[:12]


# --- the helper itself -----------------------------------------------------

def test_pcap_stream_fed_in_pieces_gives_whole_records():
    import struct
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
def test_capture_decodes_a_signal_of_dbus_send(wire_bus, capture, args, sig, body):
    member = unique_member()
    done = wire.dbus_send(wire_bus.address, "/com/example/wire", f"com.example.Wire.{member}",
                          *args, signal=True)
    assert done.returncode == 0, done.stderr
    msg = capture.wait_for(lambda m: m.member == member)
    assert (msg.type, msg.path, msg.interface) == ("signal", "/com/example/wire",
                                                   "com.example.Wire")
    assert msg.signature == sig
    assert msg.body == body


def test_capture_decodes_a_method_call_of_dbus_send_and_its_reply(wire_bus, capture):
    done = wire.dbus_send(wire_bus.address, "/org/freedesktop/DBus",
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


def test_capture_decodes_what_jeepney_sends(wire_bus, capture):
    member = unique_member()
    body = ({"k": ("i", 1), "l": ("v", ("s", "deep"))}, [(1, "a"), (2, "b")], b"\0\xff",
            ("ai", [1, 2]))
    with wire.JeepneyPeer(wire_bus.address) as peer:
        peer.emit("/com/example/jeep", "com.example.Jeep", member, "a{sv}a(is)ayv", body)
        msg = capture.wait_for(lambda m: m.member == member)
        assert msg.sender == peer.unique_name
        reply = peer.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                          "org.freedesktop.DBus", "NameHasOwner", "s", (peer.unique_name,))
        assert reply.body == (True,)
    assert (msg.type, msg.signature, msg.body) == ("signal", "a{sv}a(is)ayv", body)
    call = capture.wait_for(lambda m: m.member == "NameHasOwner")
    assert call.body == (peer.unique_name,)


def test_capture_decodes_what_gdbus_emits(wire_bus, capture):
    member = unique_member()
    done = wire.gdbus_emit(wire_bus.address, "/com/example/g", f"com.example.G.{member}",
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
    import _ductwork as d
    m = d.SignalMessage("/a", "com.example.I", "S")
    m.append(*values, signature=sig)
    assert wire.to_jeepney(m.get_args_list()[0], sig) == expected
    deep = d.String("x", variant_level=3)
    assert wire.to_jeepney(deep, "v") == ("v", ("v", ("s", "x")))
