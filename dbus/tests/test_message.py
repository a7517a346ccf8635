"""Messages: construction, header fields, flags, serials, copies and
representations."""

import pytest

import _ductwork as d
from dbus.exceptions import DBusException

UNUSABLE = ("^Message object is uninitialized, or has become unusable due to error while "
            "appending arguments$")


def test_uninitialised_message_raises_on_every_method():
    m = d.Message()
    for call in (m.get_type, m.copy, m.get_path, m.get_path_decomposed, m.get_signature,
                 m.get_serial, m.get_args_list, lambda: m.append(1),
                 lambda: m.set_path("/a"), lambda: m.is_signal("a.b", "c"),
                 lambda: m.has_destination("a.b")):
        with pytest.raises(DBusException, match=UNUSABLE):
            call()


def test_uninitialised_message_parses_arguments_first():
    with pytest.raises(TypeError):
        d.Message().set_path(5)


def test_allocation_ignores_arguments():
    m = d.MethodCallMessage.__new__(d.MethodCallMessage, 1, 2, x=3)
    with pytest.raises(DBusException):
        m.get_type()


def test_method_call_without_destination_and_interface():
    m = d.MethodCallMessage(None, "/a", None, "M")
    assert m.get_destination() is None and m.get_interface() is None
    assert m.get_type() == d.MESSAGE_TYPE_METHOD_CALL
    assert repr(m) == "<dbus.lowlevel.MethodCallMessage path: /a, iface: n/a, member: M dest: n/a>"


def test_method_call_fields(method_call):
    m = method_call
    assert (m.get_destination(), m.get_path(), m.get_interface(), m.get_member()) == (
        "com.example.Dest", "/com/example/obj", "com.example.Iface", "Method")
    assert type(m.get_path()) is d.ObjectPath
    assert m.is_method_call("com.example.Iface", "Method")
    assert not m.is_method_call("com.example.Iface", "Other")
    assert not m.is_signal("com.example.Iface", "Method")
    assert m.has_destination("com.example.Dest") and m.has_path("/com/example/obj")
    assert m.has_interface("com.example.Iface") and m.has_member("Method")
    assert m.get_serial() == 0 and m.get_reply_serial() == 0
    assert m.get_signature() == "" and type(m.get_signature()) is d.Signature
    assert m.has_signature("")
    assert repr(m) == ("<dbus.lowlevel.MethodCallMessage path: /com/example/obj, "
                       "iface: com.example.Iface, member: Method dest: com.example.Dest>")


@pytest.mark.parametrize("args, error", [
    (("com.example", "/a", "a.b", "9x"), "Invalid member name '9x': must not start with a digit"),
    (("1bad", "/a", "a.b", "m"), "Invalid bus name '1bad': must not start with a digit"),
    (("a.b", "a", "a.b", "m"), "Invalid object path 'a': does not start with '/'"),
    (("a.b", "/a", "ab", "m"), "Invalid interface or error name 'ab': must contain '.'"),
], ids=["member", "destination", "path", "interface"])
def test_method_call_validation(args, error):
    with pytest.raises(ValueError) as info:
        d.MethodCallMessage(*args)
    assert str(info.value) == error


def test_signal():
    s = d.SignalMessage("/a/b", "com.example.Iface", "Changed")
    assert s.get_type() == d.MESSAGE_TYPE_SIGNAL
    assert s.is_signal("com.example.Iface", "Changed")
    assert repr(s) == ("<dbus.lowlevel.SignalMessage path: /a/b, iface: com.example.Iface, "
                       "member: Changed, dest: (broadcast)>")
    s.set_destination(":1.5")
    assert repr(s).endswith("member: Changed, dest: :1.5>")
    with pytest.raises(ValueError, match="Invalid member name"):
        d.SignalMessage("/a", "a.b", "no-dash")
    with pytest.raises(TypeError):
        d.SignalMessage("/a", None, "M")


def test_reinitialising_replaces_the_message():
    m = d.SignalMessage("/a", "a.b", "C")
    d.SignalMessage.__init__(m, "/x", "x.y", "Z")
    assert m.get_path() == "/x" and m.get_member() == "Z"


@pytest.mark.parametrize("setter, getter, value", [
    ("set_destination", "get_destination", "com.example.Other"),
    ("set_destination", "get_destination", None),
    ("set_sender", "get_sender", ":1.7"),
    ("set_sender", "get_sender", None),
    ("set_interface", "get_interface", "org.example.I"),
    ("set_interface", "get_interface", None),
    ("set_member", "get_member", "Other"),
    ("set_path", "get_path", "/new/path"),
    ("set_path", "get_path", None),
    ("set_error_name", "get_error_name", "org.example.Error.Bad"),
    ("set_error_name", "get_error_name", None),
], ids=lambda v: str(v))
def test_header_setters(method_call, setter, getter, value):
    getattr(method_call, setter)(value)
    assert getattr(method_call, getter)() == value


@pytest.mark.parametrize("setter, value, error", [
    ("set_destination", "a..b", "Invalid bus name 'a..b': contains substring '..'"),
    ("set_sender", "", "Invalid bus name: may not be empty"),
    ("set_interface", "a", "Invalid interface or error name 'a': must contain '.'"),
    ("set_member", "a.b", "Invalid member name 'a.b': contains invalid character '.'"),
    ("set_error_name", "a.9", "Invalid interface or error name 'a.9': a digit may not follow '.'"),
    ("set_path", "/a/", "Invalid object path '/a/': ends with '/' and is not just '/'"),
], ids=lambda v: str(v))
def test_header_setters_validate(method_call, setter, value, error):
    with pytest.raises(ValueError) as info:
        getattr(method_call, setter)(value)
    assert str(info.value) == error


def test_path_decomposed(method_call):
    method_call.set_path("/a/b")
    assert method_call.get_path_decomposed() == ["a", "b"]
    method_call.set_path("/")
    assert method_call.get_path_decomposed() == []
    method_call.set_path(None)
    assert method_call.get_path_decomposed() is None
    assert method_call.get_path() is None


def test_flags(method_call):
    assert method_call.get_auto_start() is True
    method_call.set_auto_start(0)
    assert method_call.get_auto_start() is False
    assert method_call.get_no_reply() is False
    method_call.set_no_reply(5)
    assert method_call.get_no_reply() is True


def test_reply_serial_keeps_the_low_32_bits(method_call):
    method_call.set_reply_serial(2**32 + 5)
    assert method_call.get_reply_serial() == 5
    method_call.set_reply_serial(2**32 - 1)
    assert method_call.get_reply_serial() == 2**32 - 1


@pytest.mark.parametrize("serial", [0, 2**32, 2**33], ids=str)
def test_reply_serial_of_zero_is_refused(method_call, serial):
    with pytest.raises(ValueError):
        method_call.set_reply_serial(serial)
    assert method_call.get_reply_serial() == 0


def test_copy_keeps_the_type_and_resets_the_serial(method_call):
    method_call.append(1, "x")
    c = method_call.copy()
    assert type(c) is d.MethodCallMessage
    assert c.get_serial() == 0
    assert c.get_args_list() == [1, "x"] and c.get_member() == "Method"
    c.set_member("Changed")
    assert method_call.get_member() == "Method"
    s = d.SignalMessage("/a", "a.b", "C").copy()
    assert type(s) is d.SignalMessage


@pytest.mark.parametrize("make", [
    lambda m: d.MethodReturnMessage(m),
    lambda m: d.ErrorMessage(m, "com.example.Error.Failed", "text"),
], ids=["return", "error"])
def test_replies_to_unsent_messages_are_refused(method_call, make):
    with pytest.raises(ValueError):
        make(method_call)
    with pytest.raises(ValueError):
        make(method_call.copy())


@pytest.mark.parametrize("make", [
    lambda m: d.MethodReturnMessage(m),
    lambda m: d.ErrorMessage(m, "com.example.Error.Failed", None),
], ids=["return", "error"])
def test_replies_to_uninitialised_messages_raise_memory_error(make):
    with pytest.raises(MemoryError):
        make(d.Message())


def test_reply_arguments_are_checked():
    with pytest.raises(TypeError):
        d.MethodReturnMessage("not a message")
    with pytest.raises(ValueError, match="Invalid interface or error name"):
        d.ErrorMessage(d.Message(), "bad", None)
