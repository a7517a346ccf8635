"""D-Bus for Python: the value types, constants and default main loop of
the native _ductwork module, and the exceptions of dbus.exceptions.

Applications use the modules on top: dbus.bus (buses, calls, names and
signal subscriptions), dbus.service (exported objects), dbus.proxies
(remote objects) and a main loop, dbus.mainloop.asyncio or
dbus.mainloop.glib.
"""

from _ductwork import (
    Array, Boolean, Byte, ByteArray, Dictionary, Double, Int16, Int32, Int64, ObjectPath,
    Signature, String, Struct, UInt16, UInt32, UInt64, UnixFd,
    BUS_DAEMON_IFACE, BUS_DAEMON_NAME, BUS_DAEMON_PATH, BUS_SESSION, BUS_STARTER, BUS_SYSTEM,
    INTROSPECTABLE_IFACE, LOCAL_IFACE, LOCAL_PATH, PEER_IFACE, PROPERTIES_IFACE,
    get_default_main_loop, set_default_main_loop,
    validate_bus_name, validate_error_name, validate_interface_name, validate_member_name,
    validate_object_path,
    __version__ as _native_version,
)
from dbus.exceptions import DBusException

version = tuple(int(part) for part in _native_version.split("."))
__version__ = _native_version

__all__ = [
    # value types
    "Array", "Boolean", "Byte", "ByteArray", "Dictionary", "Double", "Int16", "Int32", "Int64",
    "ObjectPath", "Signature", "String", "Struct", "UInt16", "UInt32", "UInt64", "UnixFd",
    # constants
    "BUS_DAEMON_IFACE", "BUS_DAEMON_NAME", "BUS_DAEMON_PATH", "BUS_SESSION", "BUS_STARTER",
    "BUS_SYSTEM", "INTROSPECTABLE_IFACE", "LOCAL_IFACE", "LOCAL_PATH", "PEER_IFACE",
    "PROPERTIES_IFACE",
    # main loops
    "get_default_main_loop", "set_default_main_loop",
    # validation
    "validate_bus_name", "validate_error_name", "validate_interface_name",
    "validate_member_name", "validate_object_path",
    # exceptions
    "DBusException",
]
