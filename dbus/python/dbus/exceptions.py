"""Exceptions of the D-Bus layer.

_ductwork raises DBusException for errors that libdbus reports; when the
error has a D-Bus name (such as "org.freedesktop.DBus.Error.NoReply"), the
module stores it in the instance's ``_dbus_error_name`` attribute.
"""

from __future__ import annotations

__all__ = ["DBusException"]


class DBusException(Exception):
    """An error, with an optional D-Bus error name.

    DBusException(*args, name=None) takes the arguments of any exception;
    name, when given, is the D-Bus error name.  A subclass may set the class
    attribute ``_dbus_error_name`` to name all its instances.
    """

    _dbus_error_name: str | None = None

    def __init__(self, *args: object, name: str | None = None) -> None:
        if name is not None:
            self._dbus_error_name = name
        super().__init__(*args)

    def get_dbus_name(self) -> str | None:
        """The D-Bus error name, or None."""
        return self._dbus_error_name

    def get_dbus_message(self) -> str:
        """The text of the error: its one argument, or all joined by blanks."""
        if len(self.args) == 1:
            return str(self.args[0])
        return " ".join(str(arg) for arg in self.args)

    def __str__(self) -> str:
        text = self.get_dbus_message()
        if self._dbus_error_name is None:
            return text
        return f"{self._dbus_error_name}: {text}" if text else self._dbus_error_name
