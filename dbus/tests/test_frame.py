"""The module frame: where it comes from, its attributes and constants, the
capsule, the default main loop and the Python package around it."""

import ctypes
import os
import sys

import pytest

import _ductwork
import dbus
import dbus.exceptions
import dbus.lowlevel
import dbus.mainloop
from testsupport.paths import IMPORT_ROOT

TYPES_IN_ORDER = [
    "_BytesBase", "_LongBase", "_StrBase", "_FloatBase", "Signature", "_SignatureIter", "Int16",
    "UInt16", "Int32", "UInt32", "Int64", "UInt64", "Boolean", "UnixFd", "ObjectPath", "String",
    "Double", "Array", "Dictionary", "Struct", "Byte", "ByteArray", "Message",
    "MethodCallMessage", "MethodReturnMessage", "ErrorMessage", "SignalMessage", "PendingCall",
    "NativeMainLoop", "NULL_MAIN_LOOP", "_LibDBusConnection", "Connection", "_Server",
]

TP_NAMES = {
    "_BytesBase": "_ductwork._BytesBase", "_LongBase": "_ductwork._LongBase",
    "_StrBase": "_ductwork._StrBase", "_FloatBase": "_ductwork._FloatBase",
    "_SignatureIter": "_ductwork._SignatureIter", "Signature": "dbus.Signature",
    "Int16": "dbus.Int16", "UInt16": "dbus.UInt16", "Int32": "dbus.Int32",
    "UInt32": "dbus.UInt32", "Int64": "dbus.Int64", "UInt64": "dbus.UInt64",
    "Boolean": "dbus.Boolean", "UnixFd": "dbus.UnixFd", "ObjectPath": "dbus.ObjectPath",
    "String": "dbus.String", "Double": "dbus.Double", "Array": "dbus.Array",
    "Dictionary": "dbus.Dictionary", "Struct": "dbus.Struct", "Byte": "dbus.Byte",
    "ByteArray": "dbus.ByteArray", "Message": "dbus.lowlevel.Message",
    "MethodCallMessage": "dbus.lowlevel.MethodCallMessage",
    "MethodReturnMessage": "dbus.lowlevel.MethodReturnMessage",
    "ErrorMessage": "dbus.lowlevel.ErrorMessage", "SignalMessage": "dbus.lowlevel.SignalMessage",
    "PendingCall": "dbus.lowlevel.PendingCall", "NativeMainLoop": "dbus.mainloop.NativeMainLoop",
    "_LibDBusConnection": "_ductwork._LibDBusConnection", "Connection": "_ductwork.Connection",
    "_Server": "_ductwork._Server",
}

INT_CONSTANTS = {
    "DBUS_START_REPLY_SUCCESS": 1, "DBUS_START_REPLY_ALREADY_RUNNING": 2,
    "RELEASE_NAME_REPLY_RELEASED": 1, "RELEASE_NAME_REPLY_NON_EXISTENT": 2,
    "RELEASE_NAME_REPLY_NOT_OWNER": 3, "REQUEST_NAME_REPLY_PRIMARY_OWNER": 1,
    "REQUEST_NAME_REPLY_IN_QUEUE": 2, "REQUEST_NAME_REPLY_EXISTS": 3,
    "REQUEST_NAME_REPLY_ALREADY_OWNER": 4, "NAME_FLAG_ALLOW_REPLACEMENT": 1,
    "NAME_FLAG_REPLACE_EXISTING": 2, "NAME_FLAG_DO_NOT_QUEUE": 4,
    "BUS_SESSION": 0, "BUS_SYSTEM": 1, "BUS_STARTER": 2,
    "MESSAGE_TYPE_INVALID": 0, "MESSAGE_TYPE_METHOD_CALL": 1, "MESSAGE_TYPE_METHOD_RETURN": 2,
    "MESSAGE_TYPE_ERROR": 3, "MESSAGE_TYPE_SIGNAL": 4,
    "TYPE_INVALID": 0, "TYPE_BYTE": ord("y"), "TYPE_BOOLEAN": ord("b"), "TYPE_INT16": ord("n"),
    "TYPE_UINT16": ord("q"), "TYPE_INT32": ord("i"), "TYPE_UNIX_FD": ord("h"),
    "TYPE_UINT32": ord("u"), "TYPE_INT64": ord("x"), "TYPE_UINT64": ord("t"),
    "TYPE_DOUBLE": ord("d"), "TYPE_STRING": ord("s"), "TYPE_OBJECT_PATH": ord("o"),
    "TYPE_SIGNATURE": ord("g"), "TYPE_ARRAY": ord("a"), "TYPE_STRUCT": ord("r"),
    "STRUCT_BEGIN": ord("("), "STRUCT_END": ord(")"), "TYPE_VARIANT": ord("v"),
    "TYPE_DICT_ENTRY": ord("e"), "DICT_ENTRY_BEGIN": ord("{"), "DICT_ENTRY_END": ord("}"),
    "HANDLER_RESULT_HANDLED": 0, "HANDLER_RESULT_NOT_YET_HANDLED": 1,
    "HANDLER_RESULT_NEED_MEMORY": 2, "WATCH_READABLE": 1, "WATCH_WRITABLE": 2,
    "WATCH_ERROR": 4, "WATCH_HANGUP": 8,
}

PUBLIC_ID = "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
SYSTEM_ID = "http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd"

STRING_CONSTANTS = {
    "BUS_DAEMON_NAME": "org.freedesktop.DBus", "BUS_DAEMON_PATH": "/org/freedesktop/DBus",
    "BUS_DAEMON_IFACE": "org.freedesktop.DBus", "LOCAL_PATH": "/org/freedesktop/DBus/Local",
    "LOCAL_IFACE": "org.freedesktop.DBus.Local",
    "INTROSPECTABLE_IFACE": "org.freedesktop.DBus.Introspectable",
    "PEER_IFACE": "org.freedesktop.DBus.Peer",
    "PROPERTIES_IFACE": "org.freedesktop.DBus.Properties",
    "DBUS_INTROSPECT_1_0_XML_PUBLIC_IDENTIFIER": PUBLIC_ID,
    "DBUS_INTROSPECT_1_0_XML_SYSTEM_IDENTIFIER": SYSTEM_ID,
    "DBUS_INTROSPECT_1_0_XML_DOCTYPE_DECL_NODE":
        f'<!DOCTYPE node PUBLIC "{PUBLIC_ID}"\n"{SYSTEM_ID}">\n',
    "__docformat__": "restructuredtext", "__version__": "1.2.6",
}


def test_modules_come_from_the_build():
    root = os.path.realpath(IMPORT_ROOT)
    for module in (_ductwork, dbus, dbus.exceptions, dbus.mainloop, dbus.lowlevel):
        assert os.path.realpath(module.__file__).startswith(root + os.sep), module


def test_types_are_added_in_order_under_their_names():
    names = [n for n in vars(_ductwork) if n in TP_NAMES or n == "NULL_MAIN_LOOP"]
    assert names == TYPES_IN_ORDER
    for short, full in TP_NAMES.items():
        t = getattr(_ductwork, short)
        assert isinstance(t, type)
        assert f"{t.__module__}.{t.__qualname__}" == full
    assert type(_ductwork.NULL_MAIN_LOOP) is _ductwork.NativeMainLoop


@pytest.mark.parametrize("name", ["UnixFd", "_SignatureIter", "NativeMainLoop", "PendingCall",
                                  "_LibDBusConnection"])
def test_some_types_cannot_be_subclassed(name):
    with pytest.raises(TypeError):
        type("Sub", (getattr(_ductwork, name),), {})


@pytest.mark.parametrize("name", sorted(set(TP_NAMES) - {
    "UnixFd", "_SignatureIter", "NativeMainLoop", "PendingCall", "_LibDBusConnection"}))
def test_other_types_can_be_subclassed(name):
    type("Sub", (getattr(_ductwork, name),), {})


def test_constants():
    for name, value in {**INT_CONSTANTS, **STRING_CONSTANTS}.items():
        assert getattr(_ductwork, name) == value, name
        assert type(getattr(_ductwork, name)) is type(value)
    assert _ductwork._python_version == sys.hexversion
    assert _ductwork.__doc__.startswith(
        "Low-level Python bindings for libdbus. Don't use this module directly -")


def test_capsule_holds_the_slot_count():
    capsule = _ductwork._C_API
    assert type(capsule).__name__ == "PyCapsule"
    get_name = ctypes.pythonapi.PyCapsule_GetName
    get_name.restype, get_name.argtypes = ctypes.c_char_p, [ctypes.py_object]
    get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
    get_pointer.restype, get_pointer.argtypes = ctypes.c_void_p, [ctypes.py_object,
                                                                   ctypes.c_char_p]
    assert get_name(capsule) == b"_ductwork._C_API"
    table = ctypes.cast(get_pointer(capsule, b"_ductwork._C_API"),
                        ctypes.POINTER(ctypes.c_void_p))
    assert ctypes.cast(table[0], ctypes.POINTER(ctypes.c_int))[0] == 3
    assert table[1] and table[2]


def test_capsule_borrow_function_checks_its_argument():
    get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
    get_pointer.restype, get_pointer.argtypes = ctypes.c_void_p, [ctypes.py_object,
                                                                   ctypes.c_char_p]
    table = ctypes.cast(get_pointer(_ductwork._C_API, b"_ductwork._C_API"),
                        ctypes.POINTER(ctypes.c_void_p))
    borrow = ctypes.PYFUNCTYPE(ctypes.c_void_p, ctypes.py_object)(table[1])
    with pytest.raises(TypeError, match="^A dbus.Connection is required$"):
        borrow(42)


def test_capsule_main_loop_factory_makes_native_main_loops():
    get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
    get_pointer.restype, get_pointer.argtypes = ctypes.c_void_p, [ctypes.py_object,
                                                                   ctypes.c_char_p]
    table = ctypes.cast(get_pointer(_ductwork._C_API, b"_ductwork._C_API"),
                        ctypes.POINTER(ctypes.c_void_p))
    factory = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.c_void_p, ctypes.c_void_p,
                                ctypes.c_void_p, ctypes.c_void_p)(table[2])
    freed = []
    free_func = ctypes.CFUNCTYPE(None, ctypes.c_void_p)(lambda data: freed.append(data))
    loop = factory(None, None, ctypes.cast(free_func, ctypes.c_void_p), 1234)
    assert type(loop) is _ductwork.NativeMainLoop
    del loop
    assert freed == [1234]


def test_default_main_loop_starts_empty_and_can_only_be_replaced(child):
    result = child("""
        import _ductwork, dbus.mainloop
        seen = [_ductwork.get_default_main_loop()]
        try:
            _ductwork.set_default_main_loop(None)
        except TypeError as e:
            seen.append(str(e))
        seen.append(_ductwork.get_default_main_loop())
        _ductwork.set_default_main_loop(dbus.mainloop.NULL_MAIN_LOOP)
        seen.append(_ductwork.get_default_main_loop() is dbus.mainloop.NULL_MAIN_LOOP)
        try:
            _ductwork.set_default_main_loop(object())
        except TypeError as e:
            seen.append(str(e))
        seen.append(dbus.get_default_main_loop() is dbus.mainloop.NULL_MAIN_LOOP)
        result = seen
    """).result
    text = "A dbus.mainloop.NativeMainLoop instance is required"
    assert result == [None, text, None, True, text, True]


def test_package_reexports_the_module():
    for name in ("Int32", "Array", "Signature", "ObjectPath", "BUS_DAEMON_NAME",
                 "set_default_main_loop", "get_default_main_loop", "validate_bus_name"):
        assert getattr(dbus, name) is getattr(_ductwork, name)
    assert dbus.lowlevel.Message is _ductwork.Message
    assert dbus.mainloop.NativeMainLoop is _ductwork.NativeMainLoop
    assert dbus.mainloop.NULL_MAIN_LOOP is _ductwork.NULL_MAIN_LOOP


def test_dbus_exception_carries_the_error_name():
    e = dbus.exceptions.DBusException("went wrong", name="com.example.Error.Failed")
    assert e.get_dbus_name() == "com.example.Error.Failed"
    assert e.get_dbus_message() == "went wrong"
    plain = dbus.exceptions.DBusException("plain")
    assert plain.get_dbus_name() is None and str(plain) == "plain"
    plain._dbus_error_name = "com.example.Error.Late"
    assert plain.get_dbus_name() == "com.example.Error.Late"
    assert dbus.DBusException is dbus.exceptions.DBusException
