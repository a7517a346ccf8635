"""Proxies: a remote object, named by its bus name and object path, whose
methods are called by interface and member name.

    clock = dbus.proxies.Proxy(bus, "com.example.Clock", "/com/example/Clock")
    print(clock.call("com.example.Clock", "Greet", "world"))
    iface = clock.interface("com.example.Clock")
    print(iface.Greet("world"))                  # the same call
    print(await iface.Greet.call_async("world"))  # awaited, under asyncio
    print(clock.get_property("com.example.Clock", "Count"))

Arguments are marshalled by the signature that the object's introspection
data gives the method (asked for once, on first need, and kept), or by an
explicit ``signature=``; when the object cannot be introspected, by the
signature guessed from the values.
"""

from __future__ import annotations

import xml.etree.ElementTree as ElementTree
from typing import Any, Callable

import _ductwork
from _ductwork import INTROSPECTABLE_IFACE, PROPERTIES_IFACE
from dbus.connection import Connection, Subscription
from dbus.exceptions import DBusException
from dbus.types import typed

__all__ = ["Proxy", "Interface", "Introspection"]


class Introspection:
    """An object's introspection document, parsed: ``methods[interface]
    [member]`` is the in signature, ``properties[interface][name]`` the
    type, ``signals[interface][member]`` the signature, ``children`` the
    child node names."""

    def __init__(self, xml: str) -> None:
        self.methods: dict[str, dict[str, str]] = {}
        self.properties: dict[str, dict[str, str]] = {}
        self.signals: dict[str, dict[str, str]] = {}
        self.children: list[str] = []
        root = ElementTree.fromstring(xml)
        for iface in root.findall("interface"):
            name = iface.get("name", "")
            self.methods[name] = {
                m.get("name", ""): "".join(a.get("type", "") for a in m.iter("arg")
                                           if a.get("direction", "in") == "in")
                for m in iface.iter("method")}
            self.signals[name] = {
                s.get("name", ""): "".join(a.get("type", "") for a in s.iter("arg"))
                for s in iface.iter("signal")}
            self.properties[name] = {p.get("name", ""): p.get("type", "")
                                     for p in iface.iter("property")}
        self.children = [n.get("name", "") for n in root.findall("node") if n.get("name")]

    def in_signature(self, interface: str | None, member: str) -> str | None:
        """The in signature of member (looked for in every interface when
        interface is None), or None if the document does not have it."""
        if interface is not None:
            return self.methods.get(interface, {}).get(member)
        for members in self.methods.values():
            if member in members:
                return members[member]
        return None


class Proxy:
    """The object at path of bus_name on conn (a dbus.connection.Connection
    or dbus.bus.Bus).  With introspect false, signatures are never looked
    up (give them, or let them be guessed)."""

    def __init__(self, conn: Connection, bus_name: str | None, path: str, *,
                 introspect: bool = True) -> None:
        if bus_name is not None:
            _ductwork.validate_bus_name(bus_name)
        _ductwork.validate_object_path(path)
        self.connection = conn
        self.bus_name = bus_name
        self.path = path
        self._introspect = introspect
        self._introspection: Introspection | None = None
        self._introspection_failed = False

    def __repr__(self) -> str:
        return f"<Proxy {self.bus_name} {self.path}>"

    # ---- introspection ----

    def introspect(self) -> Introspection:
        """The object's introspection data (asked for once, then kept);
        DBusException if the object does not answer."""
        if self._introspection is None:
            xml = self.connection.call(self.bus_name, self.path, INTROSPECTABLE_IFACE,
                                       "Introspect")
            self._introspection = Introspection(str(xml))
        return self._introspection

    async def introspect_async(self) -> Introspection:
        """As introspect, awaited."""
        if self._introspection is None:
            xml = await self.connection.call_async(self.bus_name, self.path,
                                                   INTROSPECTABLE_IFACE, "Introspect")
            self._introspection = Introspection(str(xml))
        return self._introspection

    def _known(self) -> Introspection | None:
        if self._introspection is not None or not self._introspect or \
                self._introspection_failed:
            return self._introspection
        try:
            return self.introspect()
        except (DBusException, ElementTree.ParseError):
            self._introspection_failed = True
            return None

    async def _known_async(self) -> Introspection | None:
        if self._introspection is not None or not self._introspect or \
                self._introspection_failed:
            return self._introspection
        try:
            return await self.introspect_async()
        except (DBusException, ElementTree.ParseError):
            self._introspection_failed = True
            return None

    @staticmethod
    def _signature(known: Introspection | None, interface: str | None, member: str,
                   signature: str | None) -> str | None:
        if signature is not None or known is None:
            return signature
        return known.in_signature(interface, member)

    # ---- calls ----

    def call(self, interface: str | None, member: str, *args: Any,
             signature: str | None = None, timeout: float | None = None,
             byte_arrays: bool = False) -> Any:
        """Call member of interface and wait for the reply (see
        dbus.connection.Connection.call)."""
        if interface != INTROSPECTABLE_IFACE:
            signature = self._signature(self._known(), interface, member, signature)
        return self.connection.call(self.bus_name, self.path, interface, member, *args,
                                    signature=signature, timeout=timeout,
                                    byte_arrays=byte_arrays)

    async def call_async(self, interface: str | None, member: str, *args: Any,
                         signature: str | None = None, timeout: float | None = None,
                         byte_arrays: bool = False) -> Any:
        """As call, awaited (the connection must run on asyncio)."""
        if interface != INTROSPECTABLE_IFACE:
            signature = self._signature(await self._known_async(), interface, member,
                                        signature)
        return await self.connection.call_async(self.bus_name, self.path, interface, member,
                                                *args, signature=signature, timeout=timeout,
                                                byte_arrays=byte_arrays)

    def interface(self, interface: str) -> "Interface":
        """The object's methods in interface, as attributes."""
        return Interface(self, interface)

    # ---- properties ----

    def _property_args(self, known: Introspection | None, interface: str, name: str,
                       value: Any) -> tuple[str, str, Any]:
        prop_type = known.properties.get(interface, {}).get(name) if known else None
        return interface, name, typed(value, prop_type) if prop_type else value

    def get_property(self, interface: str, name: str) -> Any:
        """The value of property name of interface."""
        return self.call(PROPERTIES_IFACE, "Get", interface, name, signature="ss")

    def set_property(self, interface: str, name: str, value: Any) -> None:
        """Set property name of interface to value, typed by the property's
        introspected type (or guessed)."""
        self.call(PROPERTIES_IFACE, "Set", *self._property_args(self._known(), interface, name,
                                                                value), signature="ssv")

    def get_all_properties(self, interface: str) -> dict[str, Any]:
        """Every property of interface, by name."""
        return dict(self.call(PROPERTIES_IFACE, "GetAll", interface, signature="s"))

    async def get_property_async(self, interface: str, name: str) -> Any:
        """As get_property, awaited."""
        return await self.call_async(PROPERTIES_IFACE, "Get", interface, name, signature="ss")

    async def set_property_async(self, interface: str, name: str, value: Any) -> None:
        """As set_property, awaited."""
        args = self._property_args(await self._known_async(), interface, name, value)
        await self.call_async(PROPERTIES_IFACE, "Set", *args, signature="ssv")

    async def get_all_properties_async(self, interface: str) -> dict[str, Any]:
        """As get_all_properties, awaited."""
        return dict(await self.call_async(PROPERTIES_IFACE, "GetAll", interface,
                                          signature="s"))

    # ---- signals ----

    def subscribe(self, interface: str | None, member: str | None,
                  handler: Callable[..., Any], **criteria: Any) -> Subscription:
        """Subscribe handler to the object's signal member of interface
        (None: any); further criteria as Connection.subscribe takes them."""
        return self.connection.subscribe(handler, sender=self.bus_name, path=self.path,
                                         interface=interface, member=member, **criteria)


class Interface:
    """One interface of a Proxy: ``iface.Member(*args)`` calls the method
    and waits; ``await iface.Member.call_async(*args)`` awaits it."""

    def __init__(self, proxy: Proxy, interface: str) -> None:
        _ductwork.validate_interface_name(interface)
        self.proxy = proxy
        self.name = interface

    def __getattr__(self, member: str) -> "_BoundMethod":
        if member.startswith("__"):
            raise AttributeError(member)
        return _BoundMethod(self, member)

    def __repr__(self) -> str:
        return f"<Interface {self.name} of {self.proxy!r}>"


class _BoundMethod:
    __slots__ = ("_iface", "_member")

    def __init__(self, iface: Interface, member: str) -> None:
        _ductwork.validate_member_name(member)
        self._iface = iface
        self._member = member

    def __call__(self, *args: Any, **options: Any) -> Any:
        return self._iface.proxy.call(self._iface.name, self._member, *args, **options)

    async def call_async(self, *args: Any, **options: Any) -> Any:
        return await self._iface.proxy.call_async(self._iface.name, self._member, *args,
                                                  **options)
