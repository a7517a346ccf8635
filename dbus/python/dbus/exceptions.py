"""Exceptions raised by the D-Bus layer.

DBusException is what _ductwork raises for errors that libdbus reports:
its D-Bus error name (such as "org.freedesktop.DBus.Error.NoReply") is
kept in ``_dbus_error_name`` and given by ``get_dbus_name()``.
"""

__all__ = [
    "DBusException", "IntrospectionParserException", "MissingErrorHandlerException",
    "MissingReplyHandlerException", "NameExistsException", "UnknownMethodException",
    "ValidationException",
]


class DBusException(Exception):
    """An error with an optional D-Bus error name.

    DBusException(*args, name=None): args are those of any exception; name,
    when given, is the D-Bus error name.  A subclass may set the class
    attribute ``_dbus_error_name`` to give all its instances a name.
    """

    _dbus_error_name = None

    def __init__(self, *args, **kwargs):
        name = kwargs.pop("name", None)
        if kwargs:
            raise TypeError("DBusException does not take keyword arguments "
                            + ", ".join(sorted(kwargs)))
        if name is not None:
            self._dbus_error_name = name
        super().__init__(*args)

    def get_dbus_message(self):
        """The error's message: its single argument, or all of them joined."""
        if len(self.args) == 1:
            return str(self.args[0])
        return " ".join(str(arg) for arg in self.args)

    def get_dbus_name(self):
        """The D-Bus error name, or None."""
        return self._dbus_error_name

    def __str__(self):
        message = self.get_dbus_message()
        if self._dbus_error_name is not None:
            return f"{self._dbus_error_name}: {message}" if message else self._dbus_error_name
        return message


class MissingErrorHandlerException(DBusException):
    def __init__(self):
        super().__init__("error_handler not defined: if you define a reply_handler you must "
                         "also define an error_handler")


class MissingReplyHandlerException(DBusException):
    def __init__(self):
        super().__init__("reply_handler not defined: if you define an error_handler you must "
                         "also define a reply_handler")


class ValidationException(DBusException):
    def __init__(self, msg=""):
        super().__init__(f"Error validating string: {msg}")


class IntrospectionParserException(DBusException):
    def __init__(self, msg=""):
        super().__init__(f"Error parsing introspect data: {msg}")


class UnknownMethodException(DBusException):
    _dbus_error_name = "org.freedesktop.DBus.Error.UnknownMethod"

    def __init__(self, method):
        super().__init__(f"Unknown method: {method}")


class NameExistsException(DBusException):
    def __init__(self, name):
        super().__init__(f"Bus name already exists: {name}")
