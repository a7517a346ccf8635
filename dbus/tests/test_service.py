"""dbus.service: exported objects answer calls, report failures as error
replies and keep serving, answer Introspect and the Properties interface,
and can be withdrawn and exported as subtrees."""

import asyncio
import os
import sys
import xml.etree.ElementTree as ElementTree

import pytest

import dbus
import dbus.lowlevel
import dbus.service
import dbus.types
from dbus.exceptions import DBusException

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from services import CALC  # noqa: E402

PATH = "/com/example/Calc"
ERR = "org.freedesktop.DBus.Error."


class _Unprintable:
    def __str__(self):
        raise RuntimeError("no text")


class Broken(dbus.service.Object):
    @dbus.service.method(CALC, in_signature="", out_signature="i")
    def WrongType(self):
        return "not an int"

    @dbus.service.method(CALC, in_signature="", out_signature="ii")
    def TooFew(self):
        return (1,)

    @dbus.service.method(CALC, in_signature="", out_signature="")
    def Named(self):
        raise DBusException("it is not there", name="com.example.Error.Missing")

    @dbus.service.method(CALC, in_signature="", out_signature="o")
    def BadPath(self):
        return "not a path"

    @dbus.service.method(CALC, in_signature="", out_signature="g")
    def BadSignature(self):
        return "a{"

    @dbus.service.method(CALC, in_signature="", out_signature="")
    def BadText(self):
        raise ValueError("a\0b\udc80")

    @dbus.service.method(CALC, in_signature="", out_signature="")
    def BadErrorName(self):
        raise DBusException("named badly", name="not an error name")

    @dbus.service.method(CALC, in_signature="", out_signature="")
    def Unprintable(self):
        raise ValueError(_Unprintable())

    @dbus.service.method(CALC, in_signature="", out_signature="")
    def Exits(self):
        raise SystemExit(3)

    @dbus.service.method(CALC, in_signature="", out_signature="s")
    async def Later(self):
        await asyncio.sleep(0.01)
        return "done"

    @dbus.service.method(CALC, in_signature="", out_signature="s")
    async def LaterFails(self):
        await asyncio.sleep(0)
        raise KeyError("gone")

    @dbus.service.method(CALC, in_signature="s", out_signature="i")
    def Add(self, text):
        return len(text)


def call(aio, client, name, member, *args, signature=None, path="/broken",
         interface=CALC):
    return aio.run(client.call_async(name, path, interface, member, *args,
                                     signature=signature))


FAILURES = [
    pytest.param("WrongType", (), ERR[:-6] + "Python.builtins.TypeError", id="wrong-out-type"),
    pytest.param("TooFew", (), ERR[:-6] + "Python.builtins.TypeError", id="too-few-values"),
    # libdbus aborts on these unless they are refused before it sees them.
    pytest.param("BadPath", (), ERR[:-6] + "Python.builtins.ValueError", id="bad-object-path"),
    pytest.param("BadSignature", (), ERR[:-6] + "Python.builtins.ValueError",
                 id="bad-signature"),
    pytest.param("Named", (), "com.example.Error.Missing", id="dbus-exception"),
    pytest.param("Exits", (), ERR[:-6] + "Python.builtins.SystemExit", id="system-exit"),
    pytest.param("BadText", (), ERR[:-6] + "Python.builtins.ValueError", id="nul-in-message"),
    pytest.param("BadErrorName", (), ERR + "Failed", id="invalid-error-name"),
    pytest.param("Unprintable", (), ERR[:-6] + "Python.builtins.ValueError", id="text-raises"),
    pytest.param("LaterFails", (), ERR[:-6] + "Python.builtins.KeyError", id="coroutine-raises"),
    pytest.param("Add", (1,), ERR + "InvalidArgs", id="wrong-in-signature"),
    pytest.param("Nothing", (), ERR + "UnknownMethod", id="unknown-method"),
]


@pytest.mark.parametrize("member, args, error", FAILURES)
def test_failures_answer_errors_and_the_object_keeps_serving(aio, member, args, error):
    bus, client = aio.bus(), aio.bus()
    Broken(bus, "/broken")
    with pytest.raises(DBusException) as caught:
        call(aio, client, bus.unique_name, member, *args)
    assert caught.value.get_dbus_name() == error
    assert call(aio, client, bus.unique_name, "Add", "four") == 4


def test_coroutine_method_answers_when_done(aio):
    bus, client = aio.bus(), aio.bus()
    Broken(bus, "/broken")
    assert call(aio, client, bus.unique_name, "Later") == "done"


def test_method_without_interface_and_keywords(aio, service):
    bus, name, calc = service
    client = aio.bus()
    assert call(aio, client, name, "Add", 1, 2, path=PATH, interface=None) == 3
    assert calc.seen == [("Add", client.unique_name)]


def test_unix_fd_argument(aio, service):
    _bus, name, _calc = service
    client = aio.bus()
    r, w = os.pipe()
    os.write(w, b"through the pipe")
    os.close(w)
    try:
        assert call(aio, client, name, "ReadFd", dbus.UnixFd(r), path=PATH) == \
            "through the pipe"
    finally:
        os.close(r)


def test_properties(aio, service):
    bus, name, calc = service
    client = aio.bus()
    changes = []
    client.subscribe(lambda iface, changed, invalid: changes.append((iface, dict(changed))),
                     member="PropertiesChanged", path=PATH)
    props = "org.freedesktop.DBus.Properties"
    get = lambda prop: call(aio, client, name, "Get", CALC, prop, path=PATH,  # noqa: E731
                            interface=props)
    assert get("Count") == 3 and type(get("Count")) is dbus.UInt32
    assert call(aio, client, name, "GetAll", CALC, path=PATH, interface=props) == \
        {"Count": 3, "Name": "calc"}
    call(aio, client, name, "Set", CALC, "Count", dbus.UInt32(8), signature="ssv", path=PATH,
         interface=props)
    assert calc.count == 8
    calc.Count = 9  # set from Python: announced too

    async def wait():
        while len(changes) < 2:
            await asyncio.sleep(0.01)

    aio.run(wait())
    assert changes == [(CALC, {"Count": 8}), (CALC, {"Count": 9})]
    # A value of another type is refused, not converted ("42" or 7.9 would
    # make a uint32).
    for prop, value, error in [("Name", "x", "PropertyReadOnly"), ("Nope", 1, "UnknownProperty"),
                               ("Count", "text", "InvalidArgs"), ("Count", "42", "InvalidArgs"),
                               ("Count", dbus.Double(7.9), "InvalidArgs"),
                               ("Count", dbus.Array([dbus.UInt32(1)]), "InvalidArgs")]:
        with pytest.raises(DBusException) as caught:
            call(aio, client, name, "Set", CALC, prop, value, signature="ssv", path=PATH,
                 interface=props)
        assert caught.value.get_dbus_name() == ERR + error
    assert calc.count == 9


def test_introspection_from_the_decorators(aio, service):
    bus, name, calc = service
    child = dbus.service.Object(bus, PATH + "/child")
    client = aio.bus()
    xml = call(aio, client, name, "Introspect", path=PATH,
               interface="org.freedesktop.DBus.Introspectable")
    assert xml.startswith("<!DOCTYPE node PUBLIC")
    root = ElementTree.fromstring(xml)
    iface = root.find(f"interface[@name='{CALC}']")
    add = iface.find("method[@name='Add']")
    assert [(a.get("name"), a.get("type"), a.get("direction")) for a in add] == [
        ("a", "i", "in"), ("b", "i", "in"), (None, "i", "out")]
    assert [a.get("type") for a in iface.find("signal[@name='Changed']")] == ["s", "u"]
    assert iface.find("property[@name='Count']").attrib == {
        "name": "Count", "type": "u", "access": "readwrite"}
    assert iface.find("property[@name='Name']").get("access") == "read"
    assert [n.get("name") for n in root.findall("node")] == ["child"]
    child.unexport()


def test_export_withdraw_and_fallback(aio):
    bus, client = aio.bus(), aio.bus()

    class Tree(dbus.service.Object):
        @dbus.service.method(CALC, in_signature="", out_signature="o", path_keyword="path")
        def Where(self, path):
            return path

    tree = Tree(bus, "/tree", fallback=True)
    assert call(aio, client, bus.unique_name, "Where", path="/tree/a/b") == "/tree/a/b"
    assert call(aio, client, bus.unique_name, "Where", path="/tree") == "/tree"
    with pytest.raises(KeyError):
        tree.export(bus, "/tree")
    tree.unexport()
    assert tree.locations == []
    with pytest.raises(DBusException) as caught:
        call(aio, client, bus.unique_name, "Where", path="/tree/a")
    assert caught.value.get_dbus_name() == ERR + "UnknownMethod" or \
        caught.value.get_dbus_name() == ERR + "UnknownObject"
    with pytest.raises(LookupError):
        tree.unexport()
    tree.export(bus, "/again")
    assert call(aio, client, bus.unique_name, "Where", path="/again") == "/again"
    tree.unexport(bus, "/again")


def test_signal_decorator_emits_from_every_location(aio):
    bus, client = aio.bus(), aio.bus()

    class Ticker(dbus.service.Object):
        @dbus.service.signal(CALC, signature="u")
        def Tick(self, n):
            self.ticked = n

    ticker = Ticker(bus, "/one")
    ticker.export(bus, "/two")
    got = []
    client.subscribe(lambda n, msg: got.append((msg.get_path(), int(n))), member="Tick",
                     message_keyword="msg")
    ticker.Tick(5)

    async def wait():
        while len(got) < 2:
            await asyncio.sleep(0.01)

    aio.run(wait())
    assert sorted(got) == [("/one", 5), ("/two", 5)] and ticker.ticked == 5
    ticker.unexport()


@pytest.mark.parametrize("bad", [
    pytest.param(lambda: dbus.service.method("noDot")(lambda self: None), id="interface"),
    pytest.param(lambda: dbus.service.method(CALC, in_signature="a")(lambda self: None),
                 id="signature"),
    pytest.param(lambda: dbus.service.property(CALC, signature="ii"), id="property-type"),
    pytest.param(lambda: dbus.service.signal(CALC, name="Bad-Name")(lambda self: None),
                 id="member"),
])
def test_bad_declarations(bad):
    with pytest.raises(ValueError):
        bad()


@pytest.mark.parametrize("value, signature, expected", [
    pytest.param(5, "u", dbus.UInt32(5), id="uint32"),
    pytest.param(b"ab", "ay", dbus.ByteArray(b"ab"), id="bytes"),
    pytest.param([1, 2], "an", dbus.Array([dbus.Int16(1), dbus.Int16(2)], signature="n"),
                 id="array"),
    pytest.param({"k": 1}, "a{sv}", dbus.Dictionary({"k": 1}, signature="sv"), id="dict"),
    pytest.param((1, "x"), "(us)", dbus.Struct((dbus.UInt32(1), dbus.String("x"))),
                 id="struct"),
    pytest.param(dbus.Int32(3, variant_level=1), "i", dbus.Int32(3), id="variant-level-dropped"),
])
def test_typed_values_marshal_as_their_signature(value, signature, expected, same):
    result = dbus.types.typed(value, signature)
    assert same(result, expected) or (isinstance(result, dbus.Struct) and result == expected)
    # Inside a variant, the guess is what goes on the wire.
    assert dbus.lowlevel.Message.guess_signature(result) == signature


@pytest.mark.parametrize("value, signature, error", [
    pytest.param((1,), "(us)", TypeError, id="struct-arity"),
    pytest.param(-1, "u", OverflowError, id="out-of-range"),
    pytest.param("x", "i", ValueError, id="not-a-number"),
])
def test_typed_refuses_what_does_not_fit(value, signature, error):
    with pytest.raises(error):
        dbus.types.typed(value, signature)
