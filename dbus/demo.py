"""A short tour of _ductwork and the dbus package: typed values, a message
body written and read back, the checks that keep libdbus from aborting the
interpreter, and calls on a private message bus."""

import os
import sys
from collections.abc import Callable

import _ductwork
import dbus
import dbus.lowlevel

# The machine may carry another dbus package; this tour shows ours.
_root = os.path.dirname(os.path.realpath(_ductwork.__file__ or ""))
for _module in (_ductwork, dbus):
    if not os.path.realpath(_module.__file__ or "").startswith(_root + os.sep):
        sys.exit(f"{_module.__name__} comes from {_module.__file__}, not from {_root}")


def section(title: str) -> None:
    print(f"\n== {title}")


def self_containing() -> None:
    cycle: list[object] = []
    cycle.append(cycle)
    m = dbus.lowlevel.MethodCallMessage("org.example.Service", "/", None, "Configure")
    m.append(cycle)


def main() -> int:
    print(f"\n_ductwork {_ductwork.__version__} from {_ductwork.__file__}")
    print(f"dbus package from {os.path.dirname(dbus.__file__ or '')}")

    section("typed values")
    for value in (dbus.Int32(5), dbus.UInt64(2**64 - 1), dbus.Byte(b"A"),
                  dbus.String("hi", variant_level=2), dbus.ObjectPath("/org/example/Thing"),
                  dbus.Array([1, 2], signature="i"), dbus.Struct((1, "x"))):
        print(f"  {value!r}")
    print("  Signature('a{sv}(ii)s') splits into", [str(s) for s in dbus.Signature("a{sv}(ii)s")])

    section("guessed signatures")
    for args in ((1, "a", 1.5, True), ([1, 2],), ({"a": 1},), (dbus.Int32(1, variant_level=1),)):
        print(f"  {args!r:45} -> {dbus.lowlevel.Message.guess_signature(*args)}")

    section("a method call, its body written and read back")
    m = dbus.lowlevel.MethodCallMessage("org.example.Service", "/org/example/Thing",
                                        "org.example.Iface", "Configure")
    m.append({"name": "demo", "size": 3, "tags": ["a", "b"]}, b"\x00\x01",
             signature="a{sv}ay")
    print(f"  {m!r}")
    print(f"  signature {m.get_signature()}")
    for arg in m.get_args_list(byte_arrays=True):
        print(f"  {arg!r}")

    section("input libdbus would abort on, refused with an exception")
    checks: list[tuple[str, Callable[[], object]]] = [
        ("body object path '/a//b'", lambda: m.copy().append("/a//b", signature="o")),
        ("reply to a message never sent", lambda: dbus.lowlevel.MethodReturnMessage(m)),
        ("a list that contains itself", self_containing),
        ("byte 300", lambda: m.copy().append(300, signature="y")),
    ]
    for label, call in checks:
        try:
            call()
            print(f"  {label}: accepted")
        except Exception as e:
            print(f"  {label}: {type(e).__name__}: {e}")

    section("a private message bus")
    bus_tour()

    section("name validation")
    for name in ("com.example.Foo", ":1.23", "com.1example", "9x"):
        try:
            dbus.validate_bus_name(name)
            print(f"  bus name {name!r}: valid")
        except ValueError as e:
            print(f"  bus name {name!r}: {e}")
    return 0


def bus_tour() -> None:
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    from testsupport.dbusdaemon import BusDaemon

    def bus_call(member: str, *args: object,
                 signature: str | None = None) -> dbus.lowlevel.MethodCallMessage:
        msg = dbus.lowlevel.MethodCallMessage(_ductwork.BUS_DAEMON_NAME, _ductwork.BUS_DAEMON_PATH,
                                              _ductwork.BUS_DAEMON_IFACE, member)
        if args:
            msg.append(*args, signature=signature)
        return msg

    with BusDaemon() as daemon:
        conn = _ductwork.Connection._new_for_bus(daemon.address)
        conn.set_exit_on_disconnect(False)
        print(f"  connected to {daemon.address.split(',')[0]} as {conn.get_unique_name()}")
        reply = conn.send_message_with_reply_and_block(bus_call("GetId"))
        print(f"  GetId -> {reply.get_args_list()[0]!r}")
        reply = conn.send_message_with_reply_and_block(
            bus_call("RequestName", "org.example.Demo", 4, signature="su"))
        print(f"  RequestName('org.example.Demo') -> {reply.get_args_list()[0]!r} (primary owner)")
        replies: list[dbus.lowlevel.Message] = []
        pending = conn.send_message_with_reply(bus_call("ListNames"), replies.append)
        pending.block()
        print(f"  ListNames through a PendingCall -> {list(map(str, replies[0].get_args_list()[0]))}")
        try:
            conn.send_message_with_reply_and_block(
                dbus.lowlevel.MethodCallMessage("org.example.Nobody", "/", None, "Hello"))
        except dbus.DBusException as e:
            print(f"  a call to a name nobody owns: {e.get_dbus_name()}")
        conn.close()


if __name__ == "__main__":
    sys.exit(main())
