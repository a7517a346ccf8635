"""Other D-Bus implementations against our application layer: the bus's
command-line clients call an object exported with dbus.service and see its
introspection data and signals; jeepney hears its signals; a dbus-fast
service is called through our proxies."""

import asyncio
import os
import shutil
import subprocess
import sys
import textwrap

import pytest

import dbus
import dbus.proxies
from dbus.exceptions import DBusException

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from services import CALC  # noqa: E402

PATH = "/com/example/Calc"


def needs(*tools):
    missing = [t for t in tools if not shutil.which(t)]
    return pytest.mark.skipif(bool(missing), reason=f"{', '.join(missing)} not installed")


def tool(aio, argv, pass_fds=(), timeout=30):
    """Run argv while aio's loop serves; (returncode, stdout, stderr)."""
    async def run():
        proc = await asyncio.create_subprocess_exec(
            *argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
            pass_fds=pass_fds)
        out, err = await proc.communicate()
        return proc.returncode, out.decode(), err.decode()
    return aio.run(run(), timeout)


# Every basic type, an array, a dictionary, a struct and a variant, as
# each client writes them and prints them back.
GDBUS_ARGS = ["byte 0x2a", "true", "int16 -5", "uint16 5", "int32 -7", "uint32 7", "int64 -9",
              "uint64 9", "1.5", "'text'", "objectpath '/a/b'", "signature 'a{sv}'",
              "['a', 'b']", "{'k': <1>}", "(1, 'x')", "<'in a variant'>"]
GDBUS_OUT = ("(byte 0x2a, true, int16 -5, uint16 5, -7, uint32 7, int64 -9, uint64 9, 1.5, "
             "'text', objectpath '/a/b', signature 'a{sv}', ['a', 'b'], {'k': <1>}, (1, 'x'), "
             "<'in a variant'>)\n")
BUSCTL_ARGS = ["ybnqiuxtdsogasa{sv}(is)v", "42", "true", "-5", "5", "-7", "7", "-9", "9", "1.5",
               "text", "/a/b", "a{sv}", "2", "a", "b", "1", "k", "i", "1", "1", "x", "s",
               "in a variant"]
BUSCTL_OUT = ('ybnqiuxtdsogasa{sv}(is)v 42 true -5 5 -7 7 -9 9 1.5 "text" "/a/b" "a{sv}" 2 "a" '
              '"b" 1 "k" i 1 1 "x" s "in a variant"\n')
DBUS_SEND_ARGS = ["byte:42", "boolean:true", "int16:-5", "uint16:5", "int32:-7", "uint32:7",
                  "int64:-9", "uint64:9", "double:1.5", "string:text", "objpath:/a/b",
                  "array:string:a,b", "dict:string:int32:k,1", "variant:string:in a variant"]
DBUS_SEND_LINES = ["byte 42", "boolean true", "int16 -5", "uint16 5", "int32 -7", "uint32 7",
                   "int64 -9", "uint64 9", "double 1.5", 'string "text"', 'object path "/a/b"',
                   "array [", 'string "a"', 'string "b"', "]", "array [", "dict entry(",
                   'string "k"', "int32 1", ")", "]", 'variant       string "in a variant"']


@needs("gdbus")
def test_gdbus_calls_with_every_type(aio, service):
    _bus, name, _calc = service
    rc, out, err = tool(aio, ["gdbus", "call", "--session", "-d", name, "-o", PATH, "-m",
                              f"{CALC}.Echo", *GDBUS_ARGS])
    assert (rc, out) == (0, GDBUS_OUT), err


@needs("busctl")
def test_busctl_calls_with_every_type(aio, service):
    _bus, name, _calc = service
    rc, out, err = tool(aio, ["busctl", "--user", "call", "--", name, PATH, CALC, "Echo",
                              *BUSCTL_ARGS])
    assert (rc, out) == (0, BUSCTL_OUT), err


@needs("dbus-send")
def test_dbus_send_calls_with_every_type(aio, service):
    _bus, name, _calc = service
    rc, out, err = tool(aio, ["dbus-send", "--session", "--print-reply", f"--dest={name}", PATH,
                              f"{CALC}.Echo", *DBUS_SEND_ARGS])
    assert rc == 0, err
    assert [line.strip() for line in out.splitlines()[1:]] == DBUS_SEND_LINES


@needs("gdbus")
def test_gdbus_passes_a_unix_fd(aio, service):
    _bus, name, _calc = service
    r, w = os.pipe()
    os.write(w, b"through the pipe")
    os.close(w)
    try:
        rc, out, err = tool(aio, ["gdbus", "call", "--session", "-d", name, "-o", PATH, "-m",
                                  f"{CALC}.ReadFd", f"handle {r}"], pass_fds=(r,))
    finally:
        os.close(r)
    assert (rc, out) == (0, "('through the pipe',)\n"), err


@needs("gdbus")
def test_gdbus_introspects_and_sets_properties(aio, service):
    _bus, name, calc = service
    rc, out, err = tool(aio, ["gdbus", "introspect", "--session", "-d", name, "-o", PATH])
    assert rc == 0, err
    for expected in [f"interface {CALC} {{", "Add(in  i a,", "Changed(s what,",
                     "readwrite u Count = 3;", "readonly s Name = 'calc';",
                     "interface org.freedesktop.DBus.Properties {"]:
        assert expected in out
    rc, out, err = tool(aio, ["gdbus", "call", "--session", "-d", name, "-o", PATH, "-m",
                              "org.freedesktop.DBus.Properties.Set", CALC, "Count",
                              "<uint32 11>"])
    assert rc == 0, err
    assert calc.count == 11


@needs("dbus-monitor")
def test_dbus_monitor_sees_our_signal(aio, service):
    _bus, _name, calc = service

    async def watch():
        proc = await asyncio.create_subprocess_exec(
            "dbus-monitor", "--session", f"type='signal',interface='{CALC}'",
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        try:
            # The monitor announces itself (NameAcquired) once it listens.
            await proc.stdout.readline()
            await asyncio.sleep(0.1)
            calc.Changed("monitored", 7)
            seen = ""
            while "monitored" not in seen:
                seen += (await proc.stdout.readline()).decode()
            while "uint32" not in seen:
                seen += (await proc.stdout.readline()).decode()
            return seen
        finally:
            proc.kill()
            await proc.wait()

    seen = aio.run(watch())
    assert f"interface={CALC}; member=Changed" in seen and "uint32 7" in seen


JEEPNEY_SUBSCRIBER = """
    import sys
    sys.modules["dbus"] = None  # jeepney's own code only
    from jeepney import DBusAddress, MatchRule, message_bus, new_method_call
    from jeepney.io.blocking import open_dbus_connection
    conn = open_dbus_connection(bus="SESSION")
    rule = MatchRule(type="signal", interface={iface!r}, member="Changed")
    conn.send_and_get_reply(message_bus.AddMatch(rule))
    print("ready", flush=True)
    while True:
        msg = conn.receive()
        if rule.matches(msg):
            print(repr(msg.body), flush=True)
            break
"""


def test_jeepney_hears_our_signal(aio, service):
    _bus, _name, calc = service

    async def listen():
        proc = await asyncio.create_subprocess_exec(
            sys.executable, "-c", textwrap.dedent(JEEPNEY_SUBSCRIBER.format(iface=CALC)),
            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        try:
            assert (await proc.stdout.readline()).strip() == b"ready"
            calc.Changed("to jeepney", 8)
            return (await proc.stdout.readline()).decode().strip()
        finally:
            proc.kill()
            await proc.wait()

    assert aio.run(listen()) == "('to jeepney', 8)"


DBUS_FAST_SERVICE = """
    import sys
    sys.modules["dbus"] = None  # dbus-fast's own code only
    import asyncio
    from dbus_fast import Variant
    from dbus_fast.aio import MessageBus
    from dbus_fast.service import ServiceInterface, dbus_property, method

    class Peer(ServiceInterface):
        def __init__(self):
            super().__init__("com.example.Peer")
            self._level = 5

        @method()
        def Scale(self, factor: "u", options: "a{{sv}}") -> "u":
            return factor * options["by"].value

        @dbus_property()
        def Level(self) -> "u":
            return self._level

        @Level.setter
        def Level(self, value: "u"):
            self._level = value

    async def main():
        bus = await MessageBus().connect()
        bus.export("/peer", Peer())
        await bus.request_name({name!r})
        print("ready", flush=True)
        await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)

    asyncio.run(main())
"""


@pytest.fixture
def dbus_fast_service(unique_bus_name):
    name = unique_bus_name()
    proc = subprocess.Popen([sys.executable, "-c",
                             textwrap.dedent(DBUS_FAST_SERVICE.format(name=name))],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert proc.stdout.readline().strip() == "ready"
        yield name
    finally:
        proc.stdin.close()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        proc.stdout.close()


def test_our_proxy_calls_a_dbus_fast_service(aio, dbus_fast_service):
    client = aio.bus()
    peer = client.get_object(dbus_fast_service, "/peer")
    # The signature comes from the introspection data: guessed, 3 would be
    # an int32, which the service refuses.
    assert peer.call("com.example.Peer", "Scale", 3, {"by": dbus.UInt32(4)}) == 12
    assert peer.interface("com.example.Peer").Scale(2, {"by": dbus.UInt32(5)}) == 10
    assert peer.get_property("com.example.Peer", "Level") == 5
    peer.set_property("com.example.Peer", "Level", 9)
    assert peer.get_all_properties("com.example.Peer") == {"Level": 9}
    blind = dbus.proxies.Proxy(client, dbus_fast_service, "/peer", introspect=False)
    with pytest.raises(DBusException):
        blind.call("com.example.Peer", "Scale", 3, {"by": dbus.UInt32(4)})
    assert blind.call("com.example.Peer", "Scale", 3, {"by": dbus.UInt32(4)},
                      signature="ua{sv}") == 12

    async def awaited():
        fresh = dbus.proxies.Proxy(client, dbus_fast_service, "/peer")
        iface = fresh.interface("com.example.Peer")
        return (await iface.Scale.call_async(6, {"by": dbus.UInt32(2)}),
                await fresh.get_property_async("com.example.Peer", "Level"))

    assert aio.run(awaited()) == (12, 9)
