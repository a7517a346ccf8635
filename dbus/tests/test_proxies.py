"""dbus.proxies against our own exported object: calls by interface and
member, blocking and awaited, and properties typed by the object's
introspection data."""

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


def test_blocking_proxy(aio, threaded_service):
    name, calc = threaded_service
    calc_proxy = aio.bus().get_object(name, PATH)
    iface = calc_proxy.interface(CALC)
    assert iface.Add(2, 3) == 5
    assert calc_proxy.get_property(CALC, "Count") == 3
    calc_proxy.set_property(CALC, "Count", 12)
    assert type(calc.count) is dbus.UInt32 and calc.count == 12
    assert calc_proxy.get_all_properties(CALC) == {"Count": 12, "Name": "calc"}
    known = calc_proxy.introspect()
    assert known.methods[CALC]["Add"] == "ii" and known.properties[CALC]["Count"] == "u"
    assert calc_proxy.introspect() is known  # asked once
    with pytest.raises(DBusException) as caught:
        iface.Fail("no")
    assert caught.value.get_dbus_name().endswith(".ValueError")


def test_awaited_proxy(aio, service):
    _bus, name, calc = service
    calc_proxy = aio.bus().get_object(name, PATH)

    async def use():
        total = await calc_proxy.interface(CALC).Add.call_async(4, 5)
        await calc_proxy.set_property_async(CALC, "Count", 7)
        return total, await calc_proxy.get_property_async(CALC, "Count"), \
            await calc_proxy.get_all_properties_async(CALC)

    assert aio.run(use()) == (9, 7, {"Count": 7, "Name": "calc"})


def test_proxy_signal_subscription(aio, service):
    _bus, name, calc = service
    got = []
    sub = aio.bus().get_object(name, PATH).subscribe(CALC, "Changed",
                                                     lambda what, n: got.append(what))
    calc.Changed("seen", 1)

    async def wait():
        while not got:
            await asyncio.sleep(0.01)

    aio.run(wait())
    sub.remove()
    assert got == ["seen"]


def test_system_bus_and_bad_names(bus_daemon):
    # The tests' system bus is the private daemon too.
    with dbus.bus.Bus.system() as bus:
        assert bus.unique_name.startswith(":")
        for bad in [lambda: bus.get_object("no..name", PATH),
                    lambda: bus.get_object(None, "relative"),
                    lambda: bus.get_object(None, PATH).interface("nodot")]:
            with pytest.raises(ValueError):
                bad()
