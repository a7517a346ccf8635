"""dbus.bus: blocking and awaitable calls, well-known names, signal
subscriptions with the bus's match rules, and name owners followed."""

import asyncio
import os
import sys

import pytest

import dbus
import dbus.bus
from dbus.exceptions import DBusException

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from services import CALC  # noqa: E402

PATH = "/com/example/Calc"


def test_blocking_and_awaitable_calls_agree(aio, threaded_service):
    name, _calc = threaded_service
    client = aio.bus()
    assert client.call(name, PATH, CALC, "Add", 2, 3) == 5
    assert aio.run(client.call_async(name, PATH, CALC, "Add", 2, 3)) == 5
    assert client.call(name, PATH, CALC, "Echo") is None
    assert client.call(name, PATH, CALC, "Echo", 1, "a") == (1, "a")


@pytest.mark.parametrize("how", ["blocking", "awaited"])
def test_error_reply_raises_with_its_name(aio, threaded_service, how):
    name, _calc = threaded_service
    client = aio.bus()
    call = (client.call if how == "blocking"
            else lambda *a: aio.run(client.call_async(*a)))
    with pytest.raises(DBusException) as caught:
        call(name, PATH, CALC, "Fail", "no")
    assert caught.value.get_dbus_name() == "org.freedesktop.DBus.Python.builtins.ValueError"
    assert caught.value.get_dbus_message() == "no"


def test_callback_calls(aio, service):
    _bus, name, _calc = service
    client = aio.bus()
    got = []
    client.call_with_callbacks(name, PATH, CALC, "Add", 1, 2, reply_handler=got.append)
    client.call_with_callbacks(name, PATH, CALC, "Fail", "x", reply_handler=got.append,
                               error_handler=lambda e: got.append(e.get_dbus_name()))

    async def wait():
        while len(got) < 2:
            await asyncio.sleep(0.01)

    aio.run(wait())
    assert got == [3, "org.freedesktop.DBus.Python.builtins.ValueError"]


def test_blocking_call_timeout(aio):
    server, client = aio.bus(), aio.bus()
    server._register_object_path("/silent", lambda conn, msg: None)
    with pytest.raises(DBusException) as caught:
        client.call(server.unique_name, "/silent", "com.example.Silent", "Wait", timeout=0.1)
    assert caught.value.get_dbus_name() == "org.freedesktop.DBus.Error.NoReply"


def test_request_and_release_name_codes(aio, unique_bus_name):
    first, second = aio.bus(), aio.bus()
    name = unique_bus_name()
    assert first.request_name(name) == dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER
    assert first.request_name(name) == dbus.bus.REQUEST_NAME_REPLY_ALREADY_OWNER
    assert second.request_name(name, dbus.bus.NAME_FLAG_DO_NOT_QUEUE) == \
        dbus.bus.REQUEST_NAME_REPLY_EXISTS
    assert second.request_name(name) == dbus.bus.REQUEST_NAME_REPLY_IN_QUEUE
    assert second.release_name(name) == dbus.bus.RELEASE_NAME_REPLY_RELEASED
    assert second.release_name(name) == dbus.bus.RELEASE_NAME_REPLY_NOT_OWNER
    assert first.get_name_owner(name) == first.unique_name
    assert first.release_name(name) == dbus.bus.RELEASE_NAME_REPLY_RELEASED
    assert first.release_name(name) == dbus.bus.RELEASE_NAME_REPLY_NON_EXISTENT
    assert first.get_name_owner(name) is None and not first.name_has_owner(name)
    with pytest.raises(ValueError):
        first.request_name(":1.5")


def test_replacing_a_name_owner(aio, unique_bus_name):
    first, second = aio.bus(), aio.bus()
    name = unique_bus_name()
    first.request_name(name, dbus.bus.NAME_FLAG_ALLOW_REPLACEMENT)
    assert second.request_name(name, dbus.bus.NAME_FLAG_REPLACE_EXISTING) == \
        dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER
    assert second.get_name_owner(name) == second.unique_name


def collect(aio, until, timeout=5.0):
    async def wait():
        while not until():
            await asyncio.sleep(0.01)
    aio.run(wait(), timeout)


MATCHES = [
    pytest.param({}, ["a1", "x0", "b2", "a3"], id="everything"),
    pytest.param({"member": "Changed"}, ["a1", "x0", "b2"], id="member"),
    pytest.param({"path": PATH}, ["a1", "x0", "b2"], id="path"),
    pytest.param({"path_namespace": "/com/example"}, ["a1", "x0", "b2", "a3"],
                 id="path-namespace"),
    pytest.param({"args": {0: "a"}}, ["a1", "a3"], id="argument"),
    pytest.param({"interface": "com.example.Other"}, ["a3"], id="interface"),
    pytest.param({"sender": "well-known"}, ["a1", "b2", "a3"], id="well-known-sender"),
    pytest.param({"sender": "unique"}, ["a1", "b2", "a3"], id="unique-sender"),
]


@pytest.mark.parametrize("criteria, expected", MATCHES)
def test_subscriptions_match(aio, service, criteria, expected):
    bus, name, calc = service
    other, client = aio.bus(), aio.bus()
    criteria = dict(criteria)
    if "sender" in criteria:
        criteria["sender"] = name if criteria["sender"] == "well-known" else bus.unique_name
    got = []

    def record(*args):
        # Only the test's signals (an unrestricted subscription gets the
        # bus's own as well).
        if len(args) == 2 and isinstance(args[1], int):
            got.append(f"{args[0]}{int(args[1])}")

    sub = client.subscribe(record, **criteria)
    done = []
    client.subscribe(lambda: done.append(True), path="/done")

    def emit_all():
        calc.Changed("a", 1)
        other.emit_signal(PATH, CALC, "Changed", "x", 0, signature="su")
        calc.Changed("b", 2)
        bus.emit_signal(PATH + "/child", "com.example.Other", "Other", "a", 3, signature="su")
        # Each sender's signals come in order; the two senders' do not.
        bus.emit_signal("/done", "com.example.Done", "Done")
        other.emit_signal("/done", "com.example.Done", "Done")
        collect(aio, lambda: len(done) == 2)
        done.clear()

    emit_all()
    assert sorted(got) == sorted(expected)
    sub.remove()
    got.clear()
    emit_all()
    assert got == []
    sub.remove()  # harmless twice


def test_message_keyword_and_bad_criteria(aio, service):
    bus, _name, calc = service
    client = aio.bus()
    got = []
    client.subscribe(lambda *args, msg: got.append(msg.get_sender()), member="Changed",
                     message_keyword="msg")
    calc.Changed("a", 1)
    collect(aio, lambda: got)
    assert got == [bus.unique_name]
    for bad in ({"member": "no-dash"}, {"path": "relative"}, {"interface": "noDot"},
                {"args": {64: "x"}}):
        with pytest.raises(ValueError):
            client.subscribe(print, **bad)


def test_a_raising_signal_handler_is_reported(aio, service, caught_unraisable):
    _bus, _name, calc = service
    client = aio.bus()
    got = []

    def bad(*args):
        raise RuntimeError("handler failed")

    client.subscribe(bad, member="Changed")
    client.subscribe(lambda *a: got.append(a), member="Changed")
    with caught_unraisable() as seen:
        calc.Changed("a", 1)
        collect(aio, lambda: got)
    assert [type(s.exc_value) for s in seen] == [RuntimeError]


def test_name_owner_followed(aio, unique_bus_name):
    watcher, owner, successor = aio.bus(), aio.bus(), aio.bus()
    name = unique_bus_name()
    owners = []
    sub = watcher.watch_name_owner(name, owners.append)
    assert owners == [None]
    owner.request_name(name)
    successor.request_name(name)
    owner.release_name(name)
    successor.release_name(name)
    collect(aio, lambda: len(owners) == 4)
    assert owners == [None, owner.unique_name, successor.unique_name, None]
    sub.remove()


def test_well_known_sender_follows_the_new_owner(aio, unique_bus_name):
    first, second, client = aio.bus(), aio.bus(), aio.bus()
    name = unique_bus_name()
    first.request_name(name)
    got = []
    client.subscribe(lambda n: got.append(int(n)), sender=name, member="Beat")
    first.emit_signal("/", "com.example.Heart", "Beat", 1, signature="u")
    collect(aio, lambda: got == [1])
    first.release_name(name)
    second.request_name(name)
    # The old owner is no longer the name: its signal is not the name's.
    first.emit_signal("/", "com.example.Heart", "Beat", 2, signature="u")
    second.emit_signal("/", "com.example.Heart", "Beat", 3, signature="u")
    collect(aio, lambda: 3 in got)
    assert got == [1, 3]


def test_signals_need_a_main_loop(child):
    r = child("""
        import dbus.bus
        with dbus.bus.Bus.session() as bus:
            try:
                bus.subscribe(print, member="Changed")
            except RuntimeError as exc:
                result = str(exc)
    """)
    assert "main loop" in r.result
