"""Message buses: the session bus, the system bus or a bus at an address,
with the bus daemon's services (well-known names, name owners) on top of
dbus.connection.Connection.

    import dbus.bus
    bus = dbus.bus.Bus.session()
    if bus.request_name("com.example.Clock") != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        raise SystemExit("another clock is running")

Subscriptions (``subscribe``) add the bus's match rules, and take them away
again when removed; a subscription to a well-known sender name follows that
name's owner.
"""

from __future__ import annotations

from typing import Any, Callable

import _ductwork
from _ductwork import (
    BUS_DAEMON_IFACE, BUS_DAEMON_NAME, BUS_DAEMON_PATH, BUS_SESSION, BUS_STARTER, BUS_SYSTEM,
    NAME_FLAG_ALLOW_REPLACEMENT, NAME_FLAG_DO_NOT_QUEUE, NAME_FLAG_REPLACE_EXISTING,
    RELEASE_NAME_REPLY_NON_EXISTENT, RELEASE_NAME_REPLY_NOT_OWNER, RELEASE_NAME_REPLY_RELEASED,
    REQUEST_NAME_REPLY_ALREADY_OWNER, REQUEST_NAME_REPLY_EXISTS, REQUEST_NAME_REPLY_IN_QUEUE,
    REQUEST_NAME_REPLY_PRIMARY_OWNER,
)
from dbus.connection import Connection, Subscription, SignalHandler
from dbus.exceptions import DBusException

__all__ = [
    "Bus", "BUS_SESSION", "BUS_STARTER", "BUS_SYSTEM",
    "NAME_FLAG_ALLOW_REPLACEMENT", "NAME_FLAG_DO_NOT_QUEUE", "NAME_FLAG_REPLACE_EXISTING",
    "RELEASE_NAME_REPLY_NON_EXISTENT", "RELEASE_NAME_REPLY_NOT_OWNER",
    "RELEASE_NAME_REPLY_RELEASED", "REQUEST_NAME_REPLY_ALREADY_OWNER",
    "REQUEST_NAME_REPLY_EXISTS", "REQUEST_NAME_REPLY_IN_QUEUE",
    "REQUEST_NAME_REPLY_PRIMARY_OWNER",
]

_NAME_HAS_NO_OWNER = "org.freedesktop.DBus.Error.NameHasNoOwner"


class Bus(Connection):
    """A connection to a message bus, registered with it (it has its unique
    name).

    ``Bus(address_or_type=BUS_SESSION, mainloop=None)`` takes a D-Bus address
    text or one of BUS_SESSION, BUS_SYSTEM and BUS_STARTER; mainloop None
    means the default main loop (dbus.set_default_main_loop), if any.  Each
    Bus is a private connection of its own; close() (or leaving a ``with``
    block) closes it.  Losing the bus raises errors on later calls rather
    than ending the process.
    """

    def __new__(cls, address_or_type: str | int = BUS_SESSION, mainloop: Any = None) -> "Bus":
        bus = cls._new_for_bus(address_or_type, mainloop)
        bus.set_exit_on_disconnect(False)
        return bus

    @classmethod
    def session(cls, mainloop: Any = None) -> "Bus":
        """The session bus (DBUS_SESSION_BUS_ADDRESS)."""
        return cls(BUS_SESSION, mainloop)

    @classmethod
    def system(cls, mainloop: Any = None) -> "Bus":
        """The system bus."""
        return cls(BUS_SYSTEM, mainloop)

    @property
    def unique_name(self) -> str:
        """This connection's unique name on the bus, such as ":1.42"."""
        return self.get_unique_name()

    def _daemon(self, member: str, *args: Any, signature: str | None = None) -> Any:
        return self.call(BUS_DAEMON_NAME, BUS_DAEMON_PATH, BUS_DAEMON_IFACE, member, *args,
                         signature=signature)

    # ---- names ----

    def request_name(self, name: str, flags: int = 0) -> int:
        """Ask for the well-known name; flags is a sum of NAME_FLAG_...
        constants.  Returns one of the REQUEST_NAME_REPLY_... codes."""
        _ductwork.validate_bus_name(name, allow_unique=False)
        return int(self._daemon("RequestName", name, flags, signature="su"))

    def release_name(self, name: str) -> int:
        """Give the well-known name up; returns one of the
        RELEASE_NAME_REPLY_... codes."""
        _ductwork.validate_bus_name(name, allow_unique=False)
        return int(self._daemon("ReleaseName", name, signature="s"))

    def get_name_owner(self, name: str) -> str | None:
        """The unique name owning name, or None when no one does."""
        _ductwork.validate_bus_name(name)
        try:
            return str(self._daemon("GetNameOwner", name, signature="s"))
        except DBusException as exc:
            if exc.get_dbus_name() == _NAME_HAS_NO_OWNER:
                return None
            raise

    def name_has_owner(self, name: str) -> bool:
        """True if someone owns name."""
        _ductwork.validate_bus_name(name)
        return bool(self._daemon("NameHasOwner", name, signature="s"))

    def list_names(self) -> list[str]:
        """Every name on the bus, unique and well-known."""
        return [str(n) for n in self._daemon("ListNames")]

    def watch_name_owner(self, name: str, callback: Callable[[str | None], Any]) -> Subscription:
        """Call callback(owner) now with the current owner of name (a unique
        name, or None), and again whenever the owner changes, by the bus's
        NameOwnerChanged signal.  Returns the Subscription."""
        _ductwork.validate_bus_name(name)

        def changed(_name: str, _old: str, new: str) -> None:
            callback(str(new) or None)

        # Subscribed before asking, so that no change falls in between.
        sub = self.subscribe(changed, sender=BUS_DAEMON_NAME, path=BUS_DAEMON_PATH,
                             interface=BUS_DAEMON_IFACE, member="NameOwnerChanged",
                             args={0: name})
        try:
            callback(self.get_name_owner(name))
        except BaseException:
            sub.remove()
            raise
        return sub

    # ---- subscriptions ----

    def subscribe(self, handler: SignalHandler, *, sender: str | None = None,
                  path: str | None = None, path_namespace: str | None = None,
                  interface: str | None = None, member: str | None = None,
                  args: Any = (), message_keyword: str | None = None,
                  byte_arrays: bool = False) -> Subscription:
        sub = super().subscribe(handler, sender=sender, path=path, path_namespace=path_namespace,
                                interface=interface, member=member, args=args,
                                message_keyword=message_keyword, byte_arrays=byte_arrays)
        if sender is not None and not sender.startswith(":") and sender != BUS_DAEMON_NAME:
            # Signals carry their sender's unique name.
            sub._owner = None

            def follow(owner: str | None) -> None:
                sub._owner = owner

            try:
                sub._owner_watch = self.watch_name_owner(sender, follow)
            except BaseException:
                sub.remove()
                raise
        return sub

    subscribe.__doc__ = Connection.subscribe.__doc__

    def _add_match(self, rule: str) -> None:
        self._daemon("AddMatch", rule, signature="s")

    def _remove_match(self, rule: str) -> None:
        try:
            self._daemon("RemoveMatch", rule, signature="s")
        except DBusException:
            # The bus has forgotten it already (it went away, say).
            pass
