"""The D-Bus value types: construction rules, ranges, variant levels,
representations, immutability and the registries behind them."""

import gc
import os
import sys

import pytest

import _ductwork as d


@pytest.mark.parametrize("type_name, good, bad, message", [
    ("Int16", (-32768, 32767), 32768, "Value 32768 out of range for Int16"),
    ("Int16", (-32768, 32767), -32769, "Value -32769 out of range for Int16"),
    ("UInt16", (0, 65535), -1, "Value -1 out of range for UInt16"),
    ("UInt16", (0, 65535), 65536, "Value 65536 out of range for UInt16"),
    ("Int32", (-2**31, 2**31 - 1), 2**31, "Value 2147483648 out of range for Int32"),
    ("UInt32", (0, 2**32 - 1), 2**32, "Value 4294967296 out of range for UInt32"),
    ("UInt32", (0, 2**32 - 1), -1, None),
    ("Int64", (-2**63, 2**63 - 1), 2**63, None),
    ("UInt64", (0, 2**64 - 1), 2**64, None),
    ("UInt64", (0, 2**64 - 1), -1, None),
], ids=lambda v: str(v) if isinstance(v, int) else None)
def test_integer_ranges(type_name, good, bad, message):
    cls = getattr(d, type_name)
    for value in good:
        assert cls(value) == value and type(cls(value)) is cls
    with pytest.raises(OverflowError) as info:
        cls(bad)
    if message:
        assert str(info.value) == message


def test_int_family_uses_the_int_constructor():
    assert d.Int32("12") == 12
    assert d.Int64(7.9) == 7
    with pytest.raises(OverflowError):
        d.Int16(2**70)
    with pytest.raises(ValueError):
        d.Int32("twelve")


@pytest.mark.parametrize("cls, value", [
    (d.Int32, 5), (d.UInt64, 5), (d.Byte, 5), (d.Double, 1.5), (d.String, "x"),
    (d.ObjectPath, "/a"), (d.Signature, "ai"), (d.ByteArray, b"xy"), (d.Boolean, True),
], ids=lambda v: getattr(v, "__name__", None))
def test_variant_level_keyword(cls, value):
    plain = cls(value)
    assert plain.variant_level == 0
    wrapped = cls(value, variant_level=2)
    assert wrapped.variant_level == 2 and wrapped == plain
    assert repr(wrapped).endswith(", variant_level=2)")
    assert repr(wrapped).startswith(f"dbus.{cls.__name__}(")
    with pytest.raises(ValueError, match="^variant_level must be non-negative$"):
        cls(value, variant_level=-1)


def test_reprs():
    assert repr(d.Int32(5)) == "dbus.Int32(5)"
    assert repr(d.Int32(5, variant_level=2)) == "dbus.Int32(5, variant_level=2)"
    assert repr(d.Boolean([1])) == "dbus.Boolean(True)"
    assert repr(d.Boolean(0, variant_level=1)) == "dbus.Boolean(False, variant_level=1)"
    assert repr(d.String("a'b")) == "dbus.String(\"a'b\")"
    assert repr(d.Double(1.5)) == "dbus.Double(1.5)"
    assert repr(d.ByteArray(b"\x00")) == "dbus.ByteArray(b'\\x00')"
    assert repr(d.Array([1], signature="i")) == "dbus.Array([1], signature=dbus.Signature('i'))"
    assert repr(d.Dictionary({}, variant_level=3)) == (
        "dbus.Dictionary({}, signature=None, variant_level=3)")
    assert repr(d.Struct((1, 2))) == "dbus.Struct((1, 2), signature=None)"


def test_subclass_overriding_variant_level_changes_the_repr():
    class Loud(d.Int32):
        def __getattribute__(self, name):
            return 7 if name == "variant_level" else super().__getattribute__(name)
    assert repr(Loud(1)) == "Loud(1, variant_level=7)"


@pytest.mark.parametrize("call", [
    lambda: d.Int32(5, 2), lambda: d.String("a", 1), lambda: d.Double(1.0, 1),
    lambda: d.ByteArray(b"", 1), lambda: d.ObjectPath("/a", 1), lambda: d.Signature("i", 1),
], ids=["Int32", "String", "Double", "ByteArray", "ObjectPath", "Signature"])
def test_at_most_one_positional_parameter(call):
    with pytest.raises(TypeError, match="^__new__ takes at most one positional parameter$"):
        call()


@pytest.mark.parametrize("obj", [d.Int32(1), d.String("s"), d.ObjectPath("/"), d.ByteArray(b""),
                                 d.Struct((1,)), d.Signature("")],
                         ids=lambda o: type(o).__name__)
def test_immutable(obj):
    with pytest.raises(AttributeError, match="^Object is immutable$"):
        obj.variant_level = 3
    with pytest.raises(AttributeError, match="^Object is immutable$"):
        obj.anything = 1


def test_registry_entries_follow_the_objects_lifetime():
    # A level lives at the object's address; a later object at the same
    # address must not inherit it.
    for _ in range(2000):
        x = d.Int32(5, variant_level=3)
        assert x.variant_level == 3
        del x
        y = d.Int32(5)
        assert y.variant_level == 0
        del y
        s = d.Struct((1,), signature="i", variant_level=1)
        del s
        t = d.Struct((1,))
        assert t.signature is None and t.variant_level == 0
        del t


def test_byte():
    assert d.Byte(b"A") == 65
    assert str(d.Byte(65)) == "A"
    with pytest.raises(UnicodeDecodeError):
        str(d.Byte(200))
    with pytest.raises(ValueError, match="^Integer outside range 0-255$"):
        d.Byte(256)
    with pytest.raises(ValueError, match="^Integer outside range 0-255$"):
        d.Byte(-1)
    for bad in ("A", b"AB", 2**70, 1.0):
        with pytest.raises(TypeError, match="^Expected a bytes or str of length 1, or an int "
                                            "in the range 0-255$"):
            d.Byte(bad)
    with pytest.raises(TypeError):
        d.Byte()
    with pytest.raises(TypeError, match="no more than one positional"):
        d.Byte(1, 2)
    b = d.Byte(7)
    assert d.Byte(b) is b
    assert d.Byte(b, variant_level=1) is not b
    assert d.Byte(b, variant_level=1).variant_level == 1


def test_boolean():
    assert d.Boolean() == 0 and repr(d.Boolean()) == "dbus.Boolean(False)"
    assert d.Boolean([0]) == 1
    assert d.Boolean(_="x") == 1
    assert d.Boolean(1, variant_level=2).variant_level == 2

    class Falsy:
        def __bool__(self):
            raise RuntimeError("no truth")
    with pytest.raises(RuntimeError, match="no truth"):
        d.Boolean(Falsy())


def test_strings():
    assert d.String(5) == "5"
    assert d.ByteArray(3) == b"\0\0\0"
    assert d.ObjectPath("/a/b") == "/a/b"
    with pytest.raises(ValueError, match="^Invalid object path 'a': does not start with '/'$"):
        d.ObjectPath("a")
    with pytest.raises(TypeError):
        d.ObjectPath(object_path="/a")
    with pytest.raises(ValueError, match="^Corrupt type signature$"):
        d.Signature("a{")
    assert d.Signature("") == ""


def test_signature_iteration():
    assert list(d.Signature("a{sv}(ii)s")) == ["a{sv}", "(ii)", "s"]
    assert all(type(s) is d.Signature for s in d.Signature("a{sv}(ii)s"))
    assert list(d.Signature("")) == []
    it = iter(d.Signature("i"))
    assert type(it) is d._SignatureIter
    assert list(it) == ["i"] and list(it) == []


def test_array_signatures():
    a = d.Array([], signature="i")
    assert a.signature == d.Signature("i") and type(a.signature) is d.Signature
    assert d.Array([1, 2]).signature is None
    assert d.Array(range(3), signature=d.Signature("x")) == [0, 1, 2]
    with pytest.raises(ValueError, match="^There must be exactly one complete type in an "
                                         "Array's signature parameter$"):
        d.Array([], signature="ii")
    with pytest.raises(ValueError, match="^Corrupt type signature$"):
        d.Array([], signature="a")
    with pytest.raises(TypeError):
        d.Array([], signature=5)
    a = d.Array([1], "i", 9)
    assert a.variant_level == 0
    with pytest.raises(AttributeError):
        a.signature = "s"


def test_dictionary_signatures():
    assert d.Dictionary({"a": 1}, signature="si").signature == "si"
    assert d.Dictionary([("a", 1)]) == {"a": 1}
    with pytest.raises(ValueError, match="^The key type in a Dictionary's signature must be a "
                                         "primitive type$"):
        d.Dictionary({}, signature="av")
    with pytest.raises(ValueError, match="^The key type"):
        d.Dictionary({}, signature="")
    with pytest.raises(ValueError, match="^There must be exactly two complete types in a "
                                         "Dictionary's signature parameter$"):
        d.Dictionary({}, signature="s")
    assert d.Dictionary(variant_level=2).variant_level == 2


def test_struct():
    with pytest.raises(ValueError, match="^D-Bus structs may not be empty$"):
        d.Struct(())
    s = d.Struct([1], signature="i")
    assert s == (1,) and s.signature == d.Signature("i")
    assert d.Struct((1, "a")).signature is None
    with pytest.raises(TypeError, match="^__new__ takes exactly one positional parameter$"):
        d.Struct((1,), "i")
    with pytest.raises(TypeError, match="^__new__ takes exactly one positional parameter$"):
        d.Struct()
    with pytest.raises(ValueError, match="^Corrupt type signature$"):
        d.Struct((1,), signature="a{")


def test_unix_fd(tmp_path):
    with pytest.raises(ValueError, match="^Invalid file descriptor$"):
        d.UnixFd(-1)
    with pytest.raises(ValueError, match="^int is outside fd range$"):
        d.UnixFd(2**40)
    with pytest.raises(ValueError, match="^Argument is not int and does not implement "
                                         "fileno\\(\\) method$"):
        d.UnixFd("3")

    class Odd:
        def fileno(self):
            return "3"
    with pytest.raises(ValueError, match="^Argument's fileno\\(\\) method returned a non-int "
                                         "value$"):
        d.UnixFd(Odd())

    path = tmp_path / "f"
    path.write_bytes(b"hello")
    with open(path, "rb") as f:
        fd = d.UnixFd(f, variant_level=3)
        own = f.fileno()
    taken = fd.take()
    assert taken != own
    assert os.read(taken, 5) == b"hello"
    os.close(taken)
    with pytest.raises(ValueError, match="^File descriptor already taken$"):
        fd.take()


def test_unix_fd_closes_its_descriptor_when_released():
    r, w = os.pipe()
    try:
        fd = d.UnixFd(r)
        dup = fd.take()
        os.close(dup)
        again = d.UnixFd(r)
        del again
        gc.collect()
        # Only r itself is left open: writing and closing r then ends the pipe.
        os.write(w, b"x")
        assert os.read(r, 1) == b"x"
    finally:
        os.close(r)
        os.close(w)


def test_values_behave_as_their_bases():
    assert d.Int32(3) + 4 == 7 and hash(d.Int32(3)) == hash(3)
    assert {d.String("k"): 1}["k"] == 1
    assert d.Double(2.5) * 2 == 5.0
    assert d.Array([3, 1, 2], signature="i")[::-1] == [2, 1, 3]
    assert d.Dictionary({"a": 1}) == {"a": 1}
    assert d.Struct((1, 2))[1] == 2
    assert isinstance(d.Boolean(True), int)


@pytest.mark.parametrize("wrap", ["d.Array([v])", "d.Dictionary({'k': v})", "d.Struct((v,))",
                                  "Sub([v])"])
def test_deeply_nested_containers_are_released_without_deep_recursion(child, wrap):
    run = child(f"""
import _ductwork as d
class Sub(d.Array):
    pass
v = 1
for _ in range(1000000):
    v = {wrap}
del v
result = "released"
""", check=False)
    assert run.returncode == 0, run.stderr
    assert run.result == "released"


@pytest.mark.parametrize("base, args, kwargs", [
    (d.Int32, (5,), {"variant_level": 1}), (d.Byte, (5,), {"variant_level": 1}),
    (d.String, ("s",), {"variant_level": 1}), (d.ObjectPath, ("/a",), {"variant_level": 1}),
    (d.Double, (1.0,), {"variant_level": 1}), (d.ByteArray, (b"x",), {"variant_level": 1}),
    (d.Array, ([1],), {"signature": "i", "variant_level": 1}),
    (d.Dictionary, ({"a": 1},), {"signature": "si", "variant_level": 1}),
    (d.Struct, ((1,),), {"signature": "i", "variant_level": 1}),
], ids=lambda v: getattr(v, "__name__", None))
def test_python_subclasses_keep_their_state_and_die_cleanly(base, args, kwargs):
    Sub = type("Sub", (base,), {"extra": 1})
    for _ in range(200):
        obj = Sub(*args, **kwargs)
        assert obj.variant_level == 1 and type(obj) is Sub and obj.extra == 1
        if isinstance(obj, (list, dict)):
            obj.cycle = obj  # collected through the instance dict
        del obj
    gc.collect()
    assert Sub(*args).variant_level == 0
