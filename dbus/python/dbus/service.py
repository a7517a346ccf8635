"""Exported objects: Python objects whose decorated methods answer D-Bus
method calls, whose decorated signals are emitted by calling them, and
whose decorated properties are read and set through
org.freedesktop.DBus.Properties.

    import asyncio
    import dbus.bus, dbus.service
    from dbus.mainloop.asyncio import AsyncioMainLoop

    class Clock(dbus.service.Object):
        @dbus.service.method("com.example.Clock", in_signature="s", out_signature="s")
        def Greet(self, name):
            return f"hello, {name}"

        @dbus.service.signal("com.example.Clock", signature="u")
        def Tick(self, count):
            pass

        @dbus.service.property("com.example.Clock", signature="u")
        def Count(self):
            return self.count

    async def main():
        bus = dbus.bus.Bus.session(AsyncioMainLoop())
        bus.request_name("com.example.Clock")
        clock = Clock(bus, "/com/example/Clock")
        clock.count = 0
        while True:
            await asyncio.sleep(1)
            clock.count += 1
            clock.Tick(clock.count)

    asyncio.run(main())

What a method returns is marshalled by its out signature (a tuple for
several values).  A method that raises DBusException with a D-Bus error
name answers that error; any other exception answers an error named after
its class (``org.freedesktop.DBus.Python.<module>.<class>``) with its
message.  A method may be a coroutine function when the connection runs on
asyncio: the reply goes when it finishes.  ``Introspect`` is answered from
the decorators, with the object's children.
"""

from __future__ import annotations

import asyncio
import builtins
import inspect
import re
import collections.abc
from collections.abc import Iterator
from typing import Any, Callable, TypeVar

import _ductwork
from _ductwork import (
    INTROSPECTABLE_IFACE, MESSAGE_TYPE_METHOD_CALL, PEER_IFACE, PROPERTIES_IFACE, Array,
    Dictionary, ErrorMessage, Message, MethodReturnMessage, Signature, SignalMessage, Struct,
    UnixFd,
)
from dbus.exceptions import DBusException
from dbus.types import _BASIC, complete_types, typed

__all__ = ["Object", "method", "signal", "property", "introspect_xml", "error_name_for",
           "UnknownMethod", "InvalidArgs"]

F = TypeVar("F", bound=Callable[..., Any])

_ERROR = "org.freedesktop.DBus.Error."
_PYTHON_ERROR = "org.freedesktop.DBus.Python."


class UnknownMethod(DBusException):
    """No such method (or interface) on the object."""
    _dbus_error_name = _ERROR + "UnknownMethod"


class InvalidArgs(DBusException):
    """The arguments do not fit the method's in signature."""
    _dbus_error_name = _ERROR + "InvalidArgs"


# ---- the decorators ----

class _Member:
    """What the decorators record on a function."""

    def __init__(self, interface: str, name: str) -> None:
        _ductwork.validate_interface_name(interface)
        _ductwork.validate_member_name(name)
        self.interface = interface
        self.name = name


def _checked_signature(signature: str | None) -> str | None:
    if signature is not None:
        Signature(signature)  # ValueError for a corrupt one
    return signature


def _arg_names(func: Callable[..., Any], skip: collections.abc.Iterable[str | None]) -> list[str]:
    skipped = set(skip)
    names = []
    for i, param in enumerate(inspect.signature(func).parameters.values()):
        if i == 0 or param.name in skipped:
            continue
        if param.kind in (param.POSITIONAL_ONLY, param.POSITIONAL_OR_KEYWORD):
            names.append(param.name)
    return names


class _Method(_Member):
    def __init__(self, func: Callable[..., Any], interface: str, name: str,
                 in_signature: str | None, out_signature: str | None,
                 sender_keyword: str | None, path_keyword: str | None,
                 message_keyword: str | None, byte_arrays: bool) -> None:
        super().__init__(interface, name)
        self.func = func
        self.in_signature = _checked_signature(in_signature)
        self.out_signature = _checked_signature(out_signature)
        self.out_types = None if out_signature is None else complete_types(out_signature)
        self.keywords = [(k, f) for k, f in ((sender_keyword, Message.get_sender),
                                             (path_keyword, Message.get_path),
                                             (message_keyword, None)) if k]
        self.byte_arrays = byte_arrays
        self.arg_names = _arg_names(func, (sender_keyword, path_keyword, message_keyword))


def method(interface: str, in_signature: str | None = None, out_signature: str | None = None,
           *, name: str | None = None, sender_keyword: str | None = None,
           path_keyword: str | None = None, message_keyword: str | None = None,
           byte_arrays: bool = False) -> Callable[[F], F]:
    """Mark a method of an Object subclass as the D-Bus method name (the
    function's name by default) of interface.

    Calls whose arguments do not have in_signature get an InvalidArgs error
    (None accepts any).  The result is marshalled by out_signature, a tuple
    being several values when it has several complete types; "" means no
    value.  With out_signature None, the signature is guessed: None is no
    value, a tuple (other than a dbus.Struct) several values, anything else
    one value.  The keywords named by
    sender_keyword, path_keyword and message_keyword receive the caller's
    unique name, the object path called and the message itself.
    """
    def decorate(func: F) -> F:
        func._dbus_member = _Method(  # type: ignore[attr-defined]
            func, interface, name or func.__name__, in_signature, out_signature,
            sender_keyword, path_keyword, message_keyword, byte_arrays)
        return func
    return decorate


class _Signal(_Member):
    def __init__(self, func: Callable[..., Any], interface: str, name: str,
                 signature: str | None) -> None:
        super().__init__(interface, name)
        self.signature = _checked_signature(signature)
        self.arg_names = _arg_names(func, ())


def signal(interface: str, signature: str | None = None, *,
           name: str | None = None) -> Callable[[F], F]:
    """Mark a method of an Object subclass as the D-Bus signal name (the
    function's name by default) of interface: calling it runs its body, then
    emits the signal with the call's arguments, marshalled by signature (or
    guessed), from every path the object is exported at."""
    def decorate(func: F) -> F:
        info = _Signal(func, interface, name or func.__name__, signature)

        def emit(self: "Object", *args: Any) -> Any:
            result = func(self, *args)
            self.emit_signal(info.interface, info.name, *args, signature=info.signature)
            return result

        emit.__name__ = func.__name__
        emit.__qualname__ = func.__qualname__
        emit.__doc__ = func.__doc__
        emit._dbus_member = info  # type: ignore[attr-defined]
        return emit  # type: ignore[return-value]
    return decorate


class Property(_Member):
    """A D-Bus property of interface with the single complete type
    signature, made from its getter; ``.setter`` adds a setter, which makes
    it writable from D-Bus too.

        @dbus.service.property("com.example.Clock", signature="u")
        def Count(self):
            return self._count

        @Count.setter
        def Count(self, value):
            self._count = value

    With emits_changed (the default), setting it (from D-Bus or from Python)
    emits org.freedesktop.DBus.Properties.PropertiesChanged with the new
    value.
    """

    def __init__(self, interface: str, signature: str, *, name: str | None = None,
                 emits_changed: bool = True) -> None:
        if len(complete_types(signature)) != 1:
            raise ValueError(f"a property has one complete type, not {signature!r}")
        self._interface = interface
        self._name = name
        self.signature = signature
        self.emits_changed = emits_changed
        self.fget: Callable[[Any], Any] | None = None
        self.fset: Callable[[Any, Any], Any] | None = None

    def __call__(self, fget: Callable[[Any], Any]) -> "Property":
        _Member.__init__(self, self._interface, self._name or fget.__name__)
        self.fget = fget
        self.__doc__ = fget.__doc__
        return self

    def setter(self, fset: Callable[[Any, Any], Any]) -> "Property":
        self.fset = fset
        return self

    @builtins.property
    def access(self) -> str:
        return "readwrite" if self.fset else "read"

    def __get__(self, obj: Any, cls: type | None = None) -> Any:
        if obj is None:
            return self
        assert self.fget is not None
        return self.fget(obj)

    def __set__(self, obj: Any, value: Any) -> None:
        if self.fset is None:
            raise AttributeError(f"property {self.name} is read-only")
        self.fset(obj, value)
        if self.emits_changed and isinstance(obj, Object) and obj.locations:
            obj.properties_changed(self.interface, {self.name: self.__get__(obj)})


# ---- introspection ----

_INDENT = "  "


def _escape(text: str) -> str:
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;"))


def _args_xml(types: list[str], names: list[str], direction: str | None) -> Iterator[str]:
    for i, t in enumerate(types):
        attrs = f'type="{_escape(t)}"'
        if i < len(names):
            attrs = f'name="{_escape(names[i])}" ' + attrs
        if direction:
            attrs += f' direction="{direction}"'
        yield f"{_INDENT * 3}<arg {attrs}/>"


_STANDARD_XML = f"""\
{_INDENT}<interface name="{INTROSPECTABLE_IFACE}">
{_INDENT * 2}<method name="Introspect">
{_INDENT * 3}<arg name="xml_data" type="s" direction="out"/>
{_INDENT * 2}</method>
{_INDENT}</interface>
{_INDENT}<interface name="{PEER_IFACE}">
{_INDENT * 2}<method name="Ping"/>
{_INDENT * 2}<method name="GetMachineId">
{_INDENT * 3}<arg name="machine_uuid" type="s" direction="out"/>
{_INDENT * 2}</method>
{_INDENT}</interface>
{_INDENT}<interface name="{PROPERTIES_IFACE}">
{_INDENT * 2}<method name="Get">
{_INDENT * 3}<arg name="interface_name" type="s" direction="in"/>
{_INDENT * 3}<arg name="property_name" type="s" direction="in"/>
{_INDENT * 3}<arg name="value" type="v" direction="out"/>
{_INDENT * 2}</method>
{_INDENT * 2}<method name="GetAll">
{_INDENT * 3}<arg name="interface_name" type="s" direction="in"/>
{_INDENT * 3}<arg name="properties" type="a{{sv}}" direction="out"/>
{_INDENT * 2}</method>
{_INDENT * 2}<method name="Set">
{_INDENT * 3}<arg name="interface_name" type="s" direction="in"/>
{_INDENT * 3}<arg name="property_name" type="s" direction="in"/>
{_INDENT * 3}<arg name="value" type="v" direction="in"/>
{_INDENT * 2}</method>
{_INDENT * 2}<signal name="PropertiesChanged">
{_INDENT * 3}<arg name="interface_name" type="s"/>
{_INDENT * 3}<arg name="changed_properties" type="a{{sv}}"/>
{_INDENT * 3}<arg name="invalidated_properties" type="as"/>
{_INDENT * 2}</signal>
{_INDENT}</interface>
"""


def introspect_xml(interfaces: dict[str, dict[str, _Member]], children: collections.abc.Iterable[str]) -> str:
    """The introspection document of an object with these interfaces (name
    -> member name -> what the decorators recorded) and child nodes."""
    lines = [_ductwork.DBUS_INTROSPECT_1_0_XML_DOCTYPE_DECL_NODE.rstrip("\n"), "<node>"]
    for iface in sorted(interfaces):
        lines.append(f'{_INDENT}<interface name="{_escape(iface)}">')
        for name, member in sorted(interfaces[iface].items()):
            if isinstance(member, _Method):
                ins = complete_types(member.in_signature or "")
                outs = member.out_types or []
                if not ins and not outs:
                    lines.append(f'{_INDENT * 2}<method name="{_escape(name)}"/>')
                    continue
                lines.append(f'{_INDENT * 2}<method name="{_escape(name)}">')
                lines.extend(_args_xml(ins, member.arg_names, "in"))
                lines.extend(_args_xml(outs, [], "out"))
                lines.append(f"{_INDENT * 2}</method>")
            elif isinstance(member, _Signal):
                types = complete_types(member.signature or "")
                lines.append(f'{_INDENT * 2}<signal name="{_escape(name)}">')
                lines.extend(_args_xml(types, member.arg_names, None))
                lines.append(f"{_INDENT * 2}</signal>")
            elif isinstance(member, Property):
                lines.append(f'{_INDENT * 2}<property name="{_escape(name)}" '
                             f'type="{_escape(member.signature)}" access="{member.access}"/>')
        lines.append(f"{_INDENT}</interface>")
    lines.append(_STANDARD_XML.rstrip("\n"))
    for child in children:
        lines.append(f'{_INDENT}<node name="{_escape(child)}"/>')
    lines.append("</node>")
    return "\n".join(lines) + "\n"


# ---- the exported object ----

_ELEMENT = re.compile(r"[^A-Za-z0-9_]")


def error_name_for(exc: BaseException) -> str:
    """The D-Bus error name an exception answers with."""
    if isinstance(exc, DBusException):
        name = exc.get_dbus_name()
        if name:
            # ErrorMessage refuses a name that is not valid, and the caller
            # would be told that the method does not exist.
            try:
                _ductwork.validate_error_name(name)
            except (TypeError, ValueError):
                return _ERROR + "Failed"
            return name
    cls = type(exc)
    parts = [p for p in f"{cls.__module__}.{cls.__qualname__}".split(".") if p]
    elements = []
    for part in parts:
        element = _ELEMENT.sub("_", part)
        elements.append("_" + element if element[0].isdigit() else element)
    name = _PYTHON_ERROR + ".".join(elements)
    try:
        _ductwork.validate_error_name(name)
    except ValueError:
        return _ERROR + "Failed"
    return name


def _error_text(exc: BaseException) -> str:
    if isinstance(exc, DBusException):
        return exc.get_dbus_message()
    return str(exc)


_CODES = {cls: code for code, cls in _BASIC.items()}


def _variant_signature(value: Any) -> str:
    """The signature of what a variant argument of a received message holds
    (its value comes with variant_level 1)."""
    if getattr(value, "variant_level", 0) > 1:
        return "v"
    if isinstance(value, Struct):
        return "(" + Message.guess_signature(*value) + ")"
    # A container read from a message always carries its signature.
    if isinstance(value, Dictionary):
        assert value.signature is not None
        return "a{" + value.signature + "}"
    if isinstance(value, Array):
        assert value.signature is not None
        return "a" + value.signature
    if isinstance(value, UnixFd):
        return "h"
    return _CODES.get(type(value), "")


class Object:
    """Base class of exported objects.

    ``Object(conn, path)`` exports the new object at path on conn at once;
    ``Object()`` makes it unexported, for ``export()`` later.  With fallback
    true, the object also answers for every path below path that has no
    object of its own (the path called reaches a method through its
    path_keyword).  An object may be exported on several connections and
    paths; ``unexport()`` withdraws it.
    """

    # Interface name -> member name -> what the decorators recorded,
    # for each subclass, made when the class is defined.
    _dbus_interfaces: dict[str, dict[str, _Member]] = {}
    _dbus_tasks: set[asyncio.Task[Any]]

    def __init_subclass__(cls, **kwargs: Any) -> None:
        super().__init_subclass__(**kwargs)
        interfaces: dict[str, dict[str, _Member]] = {}
        for klass in reversed(cls.__mro__):
            for value in vars(klass).values():
                member = value if isinstance(value, Property) else getattr(
                    value, "_dbus_member", None)
                if isinstance(member, _Member):
                    interfaces.setdefault(member.interface, {})[member.name] = member
        cls._dbus_interfaces = interfaces

    def __init__(self, conn: Any = None, path: str | None = None, *,
                 fallback: bool = False) -> None:
        self._locations: list[tuple[Any, str, bool]] = []
        if conn is not None or path is not None:
            if conn is None or path is None:
                raise TypeError("give both conn and path, or neither")
            self.export(conn, path, fallback=fallback)

    @builtins.property
    def locations(self) -> list[tuple[Any, str, bool]]:
        """(connection, path, fallback) of every place the object is
        exported at."""
        return list(self.__dict__.get("_locations", ()))

    def export(self, conn: Any, path: str, *, fallback: bool = False) -> None:
        """Answer calls to path on conn (and below it, with fallback).
        KeyError if conn has another handler there already."""
        if "_locations" not in self.__dict__:
            self._locations = []
        conn._register_object_path(path, self._on_message, self._on_unregister,
                                   fallback=fallback)
        self._locations.append((conn, str(path), fallback))

    def unexport(self, conn: Any = None, path: str | None = None) -> None:
        """Withdraw the object from conn at path (None: from every connection,
        every path).  LookupError if it is not exported there."""
        matched = [(c, p, f) for c, p, f in self.locations
                   if (conn is None or c is conn) and (path is None or p == path)]
        if not matched:
            raise LookupError(f"{self!r} is not exported there")
        for location in matched:
            self._locations.remove(location)
            c = location[0]
            try:
                c._unregister_object_path(location[1])
            except KeyError:
                pass

    def _on_unregister(self, conn: Any) -> None:
        self._locations = [loc for loc in self.locations if loc[0] is not conn]

    # ---- signals ----

    def emit_signal(self, interface: str, member: str, *args: Any,
                    signature: str | None = None) -> None:
        """Emit the signal from every path the object is exported at (for a
        fallback export, from its root path)."""
        for conn, path, _fallback in self.locations:
            msg = SignalMessage(path, interface, member)
            if args or signature:
                msg.append(*args, signature=signature)
            conn.send_message(msg)

    def properties_changed(self, interface: str, changed: dict[str, Any],
                           invalidated: collections.abc.Iterable[str] = ()) -> None:
        """Emit PropertiesChanged for interface: the new values of the
        changed properties (typed by their signatures where they are
        properties of this object) and the names of invalidated ones."""
        members = self._dbus_interfaces.get(interface, {})
        values = {}
        for name, value in changed.items():
            member = members.get(name)
            values[name] = typed(value, member.signature) if isinstance(member, Property) \
                else value
        self.emit_signal(PROPERTIES_IFACE, "PropertiesChanged", interface,
                         Dictionary(values, signature="sv"), Array(invalidated, signature="s"),
                         signature="sa{sv}as")

    # ---- answering calls ----

    def _on_message(self, conn: Any, msg: Message) -> Any:
        if msg.get_type() != MESSAGE_TYPE_METHOD_CALL:
            return NotImplemented
        try:
            member, call = self._find(conn, msg)
            result = call()
        # SystemExit and KeyboardInterrupt included: nothing above the
        # handler could catch them, and the caller is owed an answer.
        except BaseException as exc:  # noqa: BLE001 - every failure answers an error
            self._reply_error(conn, msg, exc)
            return None
        if inspect.iscoroutine(result):
            self._finish_later(conn, msg, member, result)
        else:
            self._reply(conn, msg, member, result)
        return None

    def _find(self, conn: Any, msg: Message) -> tuple[_Method | None, Callable[[], Any]]:
        # A method call always has a member: libdbus refuses to send one
        # without.
        interface, name = msg.get_interface(), msg.get_member() or ""
        if interface == INTROSPECTABLE_IFACE and name == "Introspect":
            return None, lambda: self._introspect(msg, conn)
        if interface == PROPERTIES_IFACE and name in ("Get", "Set", "GetAll"):
            return None, lambda: self._properties(msg, name)
        member: _Member | None = None
        if interface is None:
            for members in self._dbus_interfaces.values():
                candidate = members.get(name)
                if isinstance(candidate, _Method):
                    member = candidate
                    break
        else:
            member = self._dbus_interfaces.get(interface, {}).get(name)
        if not isinstance(member, _Method):
            where = f"interface {interface} " if interface else ""
            raise UnknownMethod(f"no method {name} with signature {msg.get_signature()!r} in "
                                f"{where}at {msg.get_path()}")
        m = member
        if m.in_signature is not None and msg.get_signature() != m.in_signature:
            raise InvalidArgs(f"{m.name} takes arguments of signature {m.in_signature!r}, "
                              f"not {str(msg.get_signature())!r}")
        args = msg.get_args_list(byte_arrays=m.byte_arrays)
        kwargs = {k: (f(msg) if f else msg) for k, f in m.keywords}
        return m, lambda: m.func(self, *args, **kwargs)

    def _reply(self, conn: Any, msg: Message, member: _Method | None, result: Any) -> None:
        if msg.get_no_reply():
            return
        reply = MethodReturnMessage(msg)
        try:
            if member is None:
                if result is not None:
                    reply.append(*result[1], signature=result[0])
            elif member.out_types is None:
                if isinstance(result, tuple) and not isinstance(result, Struct):
                    if result:
                        reply.append(*result)
                elif result is not None:
                    reply.append(result)
            elif len(member.out_types) == 1:
                reply.append(result, signature=member.out_signature)
            elif member.out_types:
                reply.append(*result, signature=member.out_signature)
            # Descriptors on a connection that cannot carry them fail here.
            conn.send_message(reply)
        except Exception as exc:  # noqa: BLE001 - a bad result answers an error
            self._reply_error(conn, msg, exc)

    def _reply_error(self, conn: Any, msg: Message, exc: BaseException) -> None:
        if msg.get_no_reply():
            return
        try:
            text = _error_text(exc)
        except Exception:  # noqa: BLE001 - an exception whose text fails still answers
            text = ""
        # Any text goes over the wire: no NUL, no lone surrogate.
        text = text.replace("\0", "\\0")
        text = text.encode("utf-8", "backslashreplace").decode("utf-8")
        conn.send_message(ErrorMessage(msg, error_name_for(exc), text))

    def _finish_later(self, conn: Any, msg: Message, member: _Method | None,
                      coro: Any) -> None:
        try:
            task = asyncio.get_running_loop().create_task(coro)
        except RuntimeError as exc:
            coro.close()
            self._reply_error(conn, msg, exc)
            return
        if "_dbus_tasks" not in self.__dict__:
            self._dbus_tasks = set()
        self._dbus_tasks.add(task)

        def done(task: asyncio.Task[Any]) -> None:
            self._dbus_tasks.discard(task)
            if task.cancelled():
                self._reply_error(conn, msg, DBusException("the method was cancelled",
                                                           name=_ERROR + "Failed"))
            elif task.exception() is not None:
                self._reply_error(conn, msg, task.exception())  # type: ignore[arg-type]
            else:
                self._reply(conn, msg, member, task.result())

        task.add_done_callback(done)

    # ---- the standard interfaces ----

    def _introspect(self, msg: Message, conn: Any) -> tuple[str, list[str]]:
        children = conn.list_exported_child_objects(msg.get_path() or "/")
        return "s", [introspect_xml(self._dbus_interfaces, children)]

    def _property(self, interface: str, name: str) -> Property:
        member = self._dbus_interfaces.get(interface, {}).get(name)
        if not isinstance(member, Property):
            raise DBusException(f"no property {name} in interface {interface}",
                                name=_ERROR + ("UnknownProperty" if interface in
                                               self._dbus_interfaces else "UnknownInterface"))
        return member

    def _properties(self, msg: Message, name: str) -> tuple[str, list[Any]]:
        expected = {"Get": "ss", "Set": "ssv", "GetAll": "s"}[name]
        if msg.get_signature() != expected:
            raise InvalidArgs(f"{name} takes arguments of signature {expected!r}")
        args = msg.get_args_list()
        if name == "GetAll":
            members = self._dbus_interfaces.get(args[0], {})
            values = {n: typed(m.__get__(self), m.signature)
                      for n, m in members.items() if isinstance(m, Property)}
            return "a{sv}", [Dictionary(values, signature="sv")]
        prop = self._property(args[0], args[1])
        if name == "Get":
            return "v", [typed(prop.__get__(self), prop.signature)]
        if prop.fset is None:
            raise DBusException(f"property {prop.name} is read-only",
                                name=_ERROR + "PropertyReadOnly")
        # A value of another type is refused rather than converted.
        given = _variant_signature(args[2])
        if prop.signature != "v" and given != prop.signature:
            raise InvalidArgs(f"property {prop.name} has type {prop.signature!r}, "
                              f"not {given!r}")
        value = typed(args[2], prop.signature)
        prop.__set__(self, value)
        return "", []

    def __repr__(self) -> str:
        where = ", ".join(p for _c, p, _f in self.locations) or "not exported"
        return f"<{type(self).__qualname__} at {where}>"


property = Property  # noqa: A001 - dbus.service.property is the decorator's name
