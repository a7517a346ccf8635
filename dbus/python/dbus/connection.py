"""Connections for applications: method calls (blocking, awaitable or with a
callback), signals sent and subscribed to, and the objects exported on the
connection (see dbus.service).

    conn = dbus.connection.Connection("unix:path=/run/peer", mainloop)
    print(conn.call(None, "/", "com.example.Peer", "Hello", "world"))

A call's reply comes back as Python values: None for no value, the value
itself for one, a tuple for several.  Error replies raise DBusException
carrying the D-Bus error name (``get_dbus_name()``).  Most applications use
a message bus through dbus.bus.Bus, a Connection subclass.
"""

from __future__ import annotations

import asyncio
import collections.abc
import sys
from typing import TYPE_CHECKING, Any, Callable

import _ductwork
from _ductwork import (
    MESSAGE_TYPE_ERROR, MESSAGE_TYPE_SIGNAL, Message, MethodCallMessage, PendingCall,
    SignalMessage,
)
from dbus.exceptions import DBusException

if TYPE_CHECKING:
    import dbus.proxies

__all__ = ["Connection", "Subscription", "unwrap_reply"]

SignalHandler = Callable[..., Any]


def unwrap_reply(values: list[Any]) -> Any:
    """A reply's arguments as a call returns them: None, the one value, or a
    tuple of all."""
    if not values:
        return None
    if len(values) == 1:
        return values[0]
    return tuple(values)


def error_from_reply(reply: Message) -> DBusException:
    """The DBusException an error reply stands for."""
    args = reply.get_args_list()
    text = args[0] if args and isinstance(args[0], str) else ""
    return DBusException(str(text), name=reply.get_error_name())


def _method_call(destination: str | None, path: str, interface: str | None, member: str,
                 args: tuple[Any, ...], signature: str | None) -> MethodCallMessage:
    msg = MethodCallMessage(destination, path, interface, member)
    if args or signature:
        msg.append(*args, signature=signature)
    return msg


def _timeout(timeout: float | None) -> float:
    return -1.0 if timeout is None else timeout


class Subscription:
    """A signal handler subscribed on a connection, with what it matches.

    ``remove()`` (or leaving a ``with`` block) unsubscribes it; doing that
    twice is harmless.  The handler is called with the signal's arguments,
    and with the message itself as the keyword named by ``message_keyword``
    when that was given.
    """

    __slots__ = ("_conn", "handler", "sender", "path", "path_namespace", "interface", "member",
                 "args", "message_keyword", "byte_arrays", "rule", "_owner", "_owner_watch",
                 "_filter", "__weakref__")

    def __init__(self, conn: "Connection", handler: SignalHandler, sender: str | None,
                 path: str | None, path_namespace: str | None, interface: str | None,
                 member: str | None, args: dict[int, str], message_keyword: str | None,
                 byte_arrays: bool) -> None:
        self._conn: Connection | None = conn
        self.handler = handler
        self.sender = sender
        self.path = path
        self.path_namespace = path_namespace
        self.interface = interface
        self.member = member
        self.args = args
        self.message_keyword = message_keyword
        self.byte_arrays = byte_arrays
        self.rule = _match_rule(sender, path, path_namespace, interface, member, args)
        # The unique name owning a well-known sender name, followed through
        # NameOwnerChanged: signals carry the unique name.
        self._owner: str | None = sender
        self._owner_watch: Subscription | None = None
        # Each subscription is a message filter of the connection, so that
        # a handler that raises is reported as any filter is, and the next
        # one still runs.
        self._filter = self._on_message

    @property
    def active(self) -> bool:
        """True until removed."""
        return self._conn is not None

    def remove(self) -> None:
        """Unsubscribe: the handler is not called again."""
        conn, self._conn = self._conn, None
        if conn is not None:
            conn._remove_subscription(self)
        watch, self._owner_watch = self._owner_watch, None
        if watch is not None:
            watch.remove()

    def __enter__(self) -> "Subscription":
        return self

    def __exit__(self, *exc: object) -> None:
        self.remove()

    def _matches(self, msg: Message) -> bool:
        if self.interface is not None and self.member is not None:
            # One look at the header instead of three.
            if not msg.is_signal(self.interface, self.member):
                return False
        elif msg.get_type() != MESSAGE_TYPE_SIGNAL or \
                (self.member is not None and msg.get_member() != self.member) or \
                (self.interface is not None and msg.get_interface() != self.interface):
            return False
        if self.sender is not None and msg.get_sender() != self._owner:
            return False
        if self.path is not None and msg.get_path() != self.path:
            return False
        if self.path_namespace is not None:
            path = msg.get_path() or ""
            ns = self.path_namespace
            if not (ns == "/" or path == ns or path.startswith(ns + "/")):
                return False
        return True

    def _on_message(self, conn: "Connection", msg: Message) -> Any:
        if self._conn is not None and self._matches(msg):
            args = msg.get_args_list(byte_arrays=self.byte_arrays)
            if all(index < len(args) and isinstance(args[index], str) and args[index] == value
                   for index, value in self.args.items()):
                if self.message_keyword:
                    self.handler(*args, **{self.message_keyword: msg})
                else:
                    self.handler(*args)
        # Other subscriptions, filters and handlers see signals too.
        return NotImplemented

    def __repr__(self) -> str:
        state = "" if self.active else " (removed)"
        return f"<Subscription {self.rule!r}{state}>"


def _quote(value: str) -> str:
    # Match-rule values are quoted with '; a ' inside is written '\''.
    return "'" + value.replace("'", "'\\''") + "'"


def _match_rule(sender: str | None, path: str | None, path_namespace: str | None,
                interface: str | None, member: str | None, args: dict[int, str]) -> str:
    parts = ["type='signal'"]
    for key, value in (("sender", sender), ("path", path), ("path_namespace", path_namespace),
                       ("interface", interface), ("member", member)):
        if value is not None:
            parts.append(f"{key}={_quote(value)}")
    for index, value in sorted(args.items()):
        parts.append(f"arg{index}={_quote(value)}")
    return ",".join(parts)


class Connection(_ductwork.Connection):
    """A D-Bus connection to address (a D-Bus address text) attached to
    mainloop, or to the default main loop when None.

    Without any main loop, only blocking calls work: receiving signals,
    exporting objects and awaitable calls need one (dbus.mainloop.asyncio
    or dbus.mainloop.glib).
    """

    # The calls still waiting for their reply, by serial; made on the first.
    _unanswered: dict[int, Callable[[Message], None]]

    def __enter__(self) -> "Connection":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def close(self) -> None:
        super().close()
        # An asyncio loop running on this thread forgets the socket now.
        integration = sys.modules.get("dbus.mainloop.asyncio")
        if integration is not None:
            integration._apply_watches()

    close.__doc__ = _ductwork.Connection.close.__doc__

    # ---- calls ----

    def call(self, destination: str | None, path: str, interface: str | None, member: str,
             *args: Any, signature: str | None = None, timeout: float | None = None,
             byte_arrays: bool = False) -> Any:
        """Call member of interface on the object at path of destination and
        wait for the reply, at most timeout seconds (None: libdbus's default
        of 25 s).  The arguments are marshalled by signature, or by their
        guessed signature when None.

        >>> bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
        ...          "org.freedesktop.DBus", "NameHasOwner", "com.example.Foo")
        dbus.Boolean(False)
        """
        msg = _method_call(destination, path, interface, member, args, signature)
        reply = self.send_message_with_reply_and_block(msg, _timeout(timeout))
        return unwrap_reply(reply.get_args_list(byte_arrays=byte_arrays))

    async def call_async(self, destination: str | None, path: str, interface: str | None,
                         member: str, *args: Any, signature: str | None = None,
                         timeout: float | None = None, byte_arrays: bool = False) -> Any:
        """As call, awaited: the connection must be attached to the running
        asyncio event loop (dbus.mainloop.asyncio), or to a main loop that
        another thread runs.  Cancelling the await cancels the call."""
        loop = asyncio.get_running_loop()
        future = loop.create_future()

        def settle(reply: Message) -> None:
            if future.done():
                return
            if reply.get_type() == MESSAGE_TYPE_ERROR:
                future.set_exception(error_from_reply(reply))
            else:
                future.set_result(unwrap_reply(reply.get_args_list(byte_arrays=byte_arrays)))

        def on_reply(reply: Message) -> None:
            # The reply handler runs on the thread of the loop driving the
            # connection; a future belongs to its own loop's thread.
            if asyncio._get_running_loop() is loop:
                settle(reply)
            else:
                loop.call_soon_threadsafe(settle, reply)

        msg = _method_call(destination, path, interface, member, args, signature)
        pending = self._send_with_reply(msg, on_reply, timeout)
        try:
            return await future
        except asyncio.CancelledError:
            pending.cancel()
            self._unanswered.pop(msg.get_serial(), None)
            raise

    def call_with_callbacks(self, destination: str | None, path: str, interface: str | None,
                            member: str, *args: Any, reply_handler: Callable[..., Any],
                            error_handler: Callable[[DBusException], Any] | None = None,
                            signature: str | None = None, timeout: float | None = None,
                            byte_arrays: bool = False) -> PendingCall:
        """Send the call and return at once; the main loop later calls
        reply_handler(*reply_values) or error_handler(exception).  Any main
        loop will do (GLib's, asyncio's)."""

        def on_reply(reply: Message) -> None:
            if reply.get_type() == MESSAGE_TYPE_ERROR:
                if error_handler is not None:
                    error_handler(error_from_reply(reply))
            else:
                reply_handler(*reply.get_args_list(byte_arrays=byte_arrays))

        msg = _method_call(destination, path, interface, member, args, signature)
        return self._send_with_reply(msg, on_reply, timeout)

    def _send_with_reply(self, msg: Message, on_reply: Callable[[Message], Any],
                         timeout: float | None) -> PendingCall:
        # When the connection goes, libdbus drops the calls still waiting
        # without completing them; it dispatches the error replies it made
        # for them as ordinary messages instead, which _answer_dropped
        # hands to their handlers.
        known: dict[int, Callable[[Message], None]] | None = self.__dict__.get("_unanswered")
        if known is None:
            known = self._unanswered = {}
            self.add_message_filter(self._answer_dropped)
        unanswered = known

        def answered(reply: Message) -> None:
            unanswered.pop(msg.get_serial(), None)
            on_reply(reply)

        pending = self.send_message_with_reply(msg, answered, _timeout(timeout), True)
        if not pending.get_completed():
            unanswered[msg.get_serial()] = answered
        return pending

    def _answer_dropped(self, conn: "Connection", msg: Message) -> Any:
        # While still connected, an error reply that gets here answers a
        # cancelled call: nobody waits for it.
        if msg.get_type() == MESSAGE_TYPE_ERROR and msg.get_reply_serial() in self._unanswered \
                and not self.get_is_connected():
            answered = self._unanswered.pop(msg.get_reply_serial(), None)
            if answered is not None:
                answered(msg)
                return None
        return NotImplemented

    def get_object(self, bus_name: str | None, path: str, *,
                   introspect: bool = True) -> "dbus.proxies.Proxy":
        """A dbus.proxies.Proxy for the object at path of bus_name."""
        from dbus.proxies import Proxy
        return Proxy(self, bus_name, path, introspect=introspect)

    # ---- signals ----

    def emit_signal(self, path: str, interface: str, member: str, *args: Any,
                    signature: str | None = None, destination: str | None = None) -> None:
        """Send the signal member of interface from the object at path, to
        every subscriber (or only to destination)."""
        msg = SignalMessage(path, interface, member)
        if destination is not None:
            msg.set_destination(destination)
        if args or signature:
            msg.append(*args, signature=signature)
        self.send_message(msg)

    def subscribe(self, handler: SignalHandler, *, sender: str | None = None,
                  path: str | None = None, path_namespace: str | None = None,
                  interface: str | None = None, member: str | None = None,
                  args: dict[int, str] | collections.abc.Iterable[tuple[int, str]] = (),
                  message_keyword: str | None = None,
                  byte_arrays: bool = False) -> Subscription:
        """Call handler(*signal_args) for each signal that matches every
        criterion given: the sender (a unique or well-known bus name), the
        object path or a path namespace (that path and all below it), the
        interface, the member, and string arguments by index (``args={0:
        "com.example.Foo"}``).  Returns the Subscription; its remove()
        unsubscribes.

        >>> sub = bus.subscribe(print, interface="com.example.Clock",
        ...                     member="Tick")
        >>> sub.remove()
        """
        self._require_main_loop()
        if sender is not None:
            _ductwork.validate_bus_name(sender)
        if path is not None:
            _ductwork.validate_object_path(path)
        if path_namespace is not None:
            _ductwork.validate_object_path(path_namespace)
        if interface is not None:
            _ductwork.validate_interface_name(interface)
        if member is not None:
            _ductwork.validate_member_name(member)
        arg_matches = dict(args)
        for index, value in arg_matches.items():
            if not isinstance(index, int) or not 0 <= index < 64:
                raise ValueError(f"argument index {index!r} is not in 0..63")
            if not isinstance(value, str):
                raise TypeError(f"argument {index} must be matched by a str")
        sub = Subscription(self, handler, sender, path, path_namespace, interface, member,
                           arg_matches, message_keyword, byte_arrays)
        self._add_match(sub.rule)
        self.add_message_filter(sub._filter)
        return sub

    def _add_match(self, rule: str) -> None:
        """Ask the bus to route matching signals here; a peer-to-peer
        connection gets everything anyway."""

    def _remove_match(self, rule: str) -> None:
        pass

    def _remove_subscription(self, sub: Subscription) -> None:
        try:
            self.remove_message_filter(sub._filter)
        except ValueError:
            return
        if self.get_is_connected():
            self._remove_match(sub.rule)
