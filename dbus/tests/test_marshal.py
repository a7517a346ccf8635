"""Marshalling: guessing signatures, appending values by a given or guessed
signature, and reading bodies back as typed values."""

import os

import pytest

import _ductwork as d
from dbus.exceptions import DBusException


class Exported:
    """An object passed where an object path is expected."""
    def __init__(self, path):
        self.__dbus_object_path__ = path


def message():
    return d.SignalMessage("/a", "com.example.I", "S")


# signature, values appended, values read back (by default the same)
ROUND_TRIPS = [
    ("yy", [d.Byte(0), d.Byte(255)], None),
    ("bb", [d.Boolean(True), d.Boolean(False)], None),
    ("n", [d.Int16(-32768)], None),
    ("q", [d.UInt16(65535)], None),
    ("i", [d.Int32(-2**31)], None),
    ("u", [d.UInt32(2**32 - 1)], None),
    ("x", [d.Int64(-2**63)], None),
    ("t", [d.UInt64(2**64 - 1)], None),
    ("d", [d.Double(-1.25e300)], None),
    ("s", [d.String("h\u00e9llo \U0001f600")], None),
    ("s", [d.String("")], None),
    ("o", [d.ObjectPath("/com/example/x")], None),
    ("g", [d.Signature("a{sv}(iai)")], None),
    ("g", [d.Signature("")], None),
    ("ai", [d.Array([d.Int32(1), d.Int32(2)], signature="i")], None),
    ("ai", [d.Array([], signature="i")], None),
    ("as", [d.Array([d.String("a"), d.String("b")], signature="s")], None),
    ("ay", [d.Array([d.Byte(1), d.Byte(2)], signature="y")], None),
    ("ab", [d.Array([d.Boolean(True), d.Boolean(False)], signature="b")], None),
    ("ad", [d.Array([d.Double(0.5)], signature="d")], None),
    ("an", [d.Array([d.Int16(-1)], signature="n")], None),
    ("aq", [d.Array([d.UInt16(1)], signature="q")], None),
    ("au", [d.Array([d.UInt32(1)], signature="u")], None),
    ("ax", [d.Array([d.Int64(-1)], signature="x")], None),
    ("at", [d.Array([d.UInt64(1)], signature="t")], None),
    ("aai", [d.Array([d.Array([d.Int32(1)], signature="i"), d.Array([], signature="i")],
                     signature="ai")], None),
    ("a{sv}", [d.Dictionary({d.String("k"): d.Int32(1, variant_level=1),
                             d.String("l"): d.String("v", variant_level=1)},
                            signature="sv")], None),
    ("a{sv}", [d.Dictionary({}, signature="sv")], None),
    ("a{ia{sv}}", [d.Dictionary({d.Int32(1): d.Dictionary(
        {d.String("x"): d.Double(1.0, variant_level=1)}, signature="sv")},
        signature="ia{sv}")], None),
    ("(is)", [d.Struct((d.Int32(1), d.String("a")))], None),
    ("a(is)", [d.Array([d.Struct((d.Int32(1), d.String("a"))),
                        d.Struct((d.Int32(2), d.String("b")))], signature="(is)")], None),
    ("a{s(ii)}", [d.Dictionary({d.String("p"): d.Struct((d.Int32(1), d.Int32(2)))},
                               signature="s(ii)")], None),
    ("a{sas}", [d.Dictionary({d.String("p"): d.Array([d.String("q")], signature="s")},
                             signature="sas")], None),
    ("aa{yv}", [d.Array([d.Dictionary({d.Byte(1): d.Int32(2, variant_level=1)}, signature="yv"),
                         d.Dictionary({}, signature="yv")], signature="a{yv}")], None),
    ("av", [d.Array([d.Array([d.Int32(1)], signature="i", variant_level=1),
                     d.Struct((d.Int32(1),), variant_level=1)], signature="v")], None),
    ("((i)ay)", [d.Struct((d.Struct((d.Int32(1),)), d.Array([], signature="y")))], None),
    ("v", [d.Int32(5, variant_level=1)], None),
    ("v", [d.String("deep", variant_level=3)], None),
    ("v", [d.Array([d.Int32(1)], signature="i", variant_level=1)], None),
    ("v", [d.Struct((d.Int32(1), d.Byte(2)), variant_level=2)], None),
    ("v", [d.Dictionary({d.String("a"): d.Int32(1)}, signature="si", variant_level=1)], None),
    ("av", [d.Array([d.Int32(1, variant_level=1), d.Boolean(True, variant_level=2)],
                    signature="v")], None),
    ("v", [d.ObjectPath("/p", variant_level=1)], None),
    ("v", [d.Signature("ai", variant_level=1)], None),
    ("v", [d.UInt64(9, variant_level=1)], None),
    ("isv", [d.Int32(1), d.String("two"), d.Double(3.0, variant_level=1)], None),
    # plain Python values are read back as the types of the signature
    ("ai", [[1, 2, 3]], [d.Array([d.Int32(1), d.Int32(2), d.Int32(3)], signature="i")]),
    ("a{si}", [{"a": 1}], [d.Dictionary({d.String("a"): d.Int32(1)}, signature="si")]),
    ("(ib)", [(1, [])], [d.Struct((d.Int32(1), d.Boolean(False)))]),
    ("v", [1], [d.Int32(1, variant_level=1)]),
    ("v", [b"x"], [d.String("x", variant_level=1)]),
    ("ay", [b"\x00\xffab"], [d.Array([d.Byte(0), d.Byte(255), d.Byte(97), d.Byte(98)],
                                      signature="y")]),
    ("u", ["17"], [d.UInt32(17)]),
    ("s", [b"bytes"], [d.String("bytes")]),
    ("ai", [range(3)], [d.Array([d.Int32(0), d.Int32(1), d.Int32(2)], signature="i")]),
    ("ai", [(x for x in (4, 5))], [d.Array([d.Int32(4), d.Int32(5)], signature="i")]),
    ("o", [Exported("/exported")], [d.ObjectPath("/exported")]),
    ("y", [b"A"], [d.Byte(65)]),
]


@pytest.mark.parametrize("sig, values, expected", ROUND_TRIPS,
                         ids=[f"{i}-{r[0]}" for i, r in enumerate(ROUND_TRIPS)])
def test_round_trip_with_signature(same, sig, values, expected):
    m = message()
    m.append(*values, signature=sig)
    assert m.get_signature() == sig
    got = m.get_args_list()
    assert same(got, list(expected or values)), (got, expected or values)


@pytest.mark.parametrize("sig, values, expected",
                         [r for r in ROUND_TRIPS if r[2] is None and r[0] != "g" and "v" != r[0][0]
                          or r[0] in ("v", "av", "isv") and r[2] is None],
                         ids=lambda v: None)
def test_typed_values_round_trip_without_signature(same, sig, values, expected):
    # What reading gives is written back with the same signature when no
    # signature is given; a second round ends where the first did.
    m = message()
    m.append(*values, signature=sig)
    first = m.get_args_list()
    again = message()
    again.append(*first)
    assert again.get_signature() == sig
    assert same(again.get_args_list(), first)


def test_byte_arrays_flag(same):
    m = message()
    m.append(b"ab", d.Array([d.ByteArray(b"")], signature="ay"), {"k": b"zz"},
             signature="aya(ay)a{say}".replace("(ay)", "ay"))
    plain = m.get_args_list()
    assert same(plain[0], d.Array([d.Byte(97), d.Byte(98)], signature="y"))
    fast = m.get_args_list(byte_arrays=True)
    assert same(fast[0], d.ByteArray(b"ab"))
    assert same(fast[1], d.Array([d.ByteArray(b"")], signature="ay"))
    assert same(fast[2], d.Dictionary({d.String("k"): d.ByteArray(b"zz")}, signature="say"))
    m = message()
    m.append(d.ByteArray(b"q", variant_level=2))
    assert same(m.get_args_list(byte_arrays=True), [d.ByteArray(b"q", variant_level=2)])


def test_get_args_list_arguments():
    with pytest.raises(TypeError, match="^get_args_list takes no positional arguments$"):
        message().get_args_list(True)
    with pytest.raises(TypeError):
        message().get_args_list(utf8_strings=True)
    assert message().get_args_list() == []


GUESSES = [
    ((), ""),
    ((1, "a", 1.5, True), "isdb"),
    (([1, 2],), "ai"),
    (({"a": 1},), "a{si}"),
    (((1, "a"),), "(is)"),
    ((d.Array([], signature="s"),), "as"),
    ((d.Dictionary({}, signature="sv"),), "a{sv}"),
    ((d.Int32(1, variant_level=1),), "v"),
    (([d.Int32(1, variant_level=1)],), "av"),
    ((b"x", d.ByteArray(b"x")), "say"),
    ((2**40,), "i"),
    ((d.Byte(1), d.Boolean(0), d.Int16(1), d.UInt16(1), d.UInt32(1), d.Int64(1),
      d.UInt64(1)), "ybnquxt"),
    ((d.ObjectPath("/"), d.Signature("i"), d.String("s"), d.Double(1)), "ogsd"),
    ((Exported("/x"), Exported(b"/y")), "oo"),
    ((d.Struct((1, 2), signature="ss"),), "(ii)"),
    (([[(1, {"k": [b"v"]})]],), "aa(ia{sas})"),
]


@pytest.mark.parametrize("args, sig", GUESSES, ids=[g[1] or "empty" for g in GUESSES])
def test_guess_signature(args, sig):
    got = d.Message.guess_signature(*args)
    assert got == sig and type(got) is d.Signature


def test_guess_signature_of_an_fd():
    fd = d.UnixFd(0)
    assert d.Message.guess_signature(fd) == "h"


@pytest.mark.parametrize("args, exc, text", [
    (([],), ValueError, "^Unable to guess signature from an empty list$"),
    (({},), ValueError, "^Unable to guess signature from an empty dict$"),
    (((),), ValueError, "^D-Bus structs cannot be empty$"),
    ((object(),), TypeError, '^Don\'t know which D-Bus type to use to encode type "object"$'),
    ((Exported(5),), TypeError, "^__dbus_object_path__ must be a string$"),
    ((None,), TypeError, "NoneType"),
], ids=["empty-list", "empty-dict", "empty-tuple", "object", "bad-path-attr", "None"])
def test_guess_signature_errors(args, exc, text):
    with pytest.raises(exc, match=text):
        d.Message.guess_signature(*args)


def test_object_path_lookup_lets_keyboard_interrupt_through():
    class Interrupting:
        @property
        def __dbus_object_path__(self):
            raise KeyboardInterrupt

    class Failing:
        @property
        def __dbus_object_path__(self):
            raise RuntimeError("ignored")
    with pytest.raises(KeyboardInterrupt):
        d.Message.guess_signature(Interrupting())
    with pytest.raises(TypeError, match="Don't know which D-Bus type"):
        d.Message.guess_signature(Failing())


def test_variant_level_one_is_written_as_one_variant(same):
    m = message()
    m.append(d.Int32(7, variant_level=1))
    assert m.get_signature() == "v"
    assert same(m.get_args_list(), [d.Int32(7, variant_level=1)])


def test_nested_variants_accumulate(same):
    m = message()
    m.append(d.String("s", variant_level=2))
    assert same(m.get_args_list(), [d.String("s", variant_level=2)])


def test_byte_array_as_variants(same):
    m = message()
    m.append(d.ByteArray(b"\x01\x02"), signature="av")
    assert same(m.get_args_list(), [d.Array([d.Byte(1, variant_level=1),
                                             d.Byte(2, variant_level=1)], signature="v")])


def test_unix_fds_round_trip(tmp_path):
    path = tmp_path / "fd"
    path.write_bytes(b"payload")
    with open(path, "rb") as f:
        m = message()
        m.append(f.fileno(), d.UnixFd(f), d.UnixFd(f, variant_level=2), signature="hhv")
    got = m.get_args_list()
    assert [type(x) for x in got] == [d.UnixFd] * 3
    assert getattr(got[2], "variant_level", 0) == 0
    for fd in got:
        n = fd.take()
        try:
            assert os.pread(n, 7, 0) == b"payload"
        finally:
            os.close(n)


def test_empty_signature_appends_nothing():
    m = message()
    assert m.append(1, 2, signature="") is None
    assert m.get_signature() == "" and m.get_args_list() == []


def test_several_appends_extend_the_body():
    m = message()
    m.append(1)
    m.append("a", signature="s")
    assert m.get_signature() == "is" and m.get_args_list() == [1, "a"]


# Failures after writing started leave the message unusable; those found
# before it started leave it as it was.
APPEND_ERRORS = [
    ((1, 2), "i", TypeError, "^Fewer items found in D-Bus signature than in Python arguments$",
     True),
    ((1,), "ii", TypeError, "^More items found in D-Bus signature than in Python arguments$",
     True),
    ((), "i", TypeError, "^More items found in D-Bus signature than in Python arguments$", True),
    (((1,),), "(ii)", TypeError,
     "^More items found in struct's D-Bus signature than in Python arguments $", True),
    (((1, 2, 3),), "(ii)", TypeError,
     "^Fewer items found in struct's D-Bus signature than in Python arguments $", True),
    (((),), "(i)", TypeError, "^More items found in struct's", True),
    ((300,), "y", ValueError, "^300 outside range for a byte value$", True),
    ((b"ab",), "y", ValueError, "^Expected a length-1 bytes but found 2 bytes$", True),
    ((2**31,), "i", OverflowError, "^Value 2147483648 out of range for Int32$", True),
    ((-1,), "q", OverflowError, "^Value -1 out of range for UInt16$", True),
    ((-1,), "u", OverflowError, None, True),
    (("x",), "x", ValueError, None, True),
    (("1",), "i", TypeError, None, True),
    ((1,), "s", TypeError, "^Expected a string or unicode object$", True),
    (("a\0b",), "s", ValueError, "null", True),
    ((b"a\0b",), "s", ValueError, "null", True),
    ((b"\xff",), "s", UnicodeError, "^String parameters to be sent over D-Bus must be valid "
                                    "UTF-8 with no noncharacter code points$", True),
    (("\ud800",), "s", UnicodeError, None, True),
    ((2**40,), "h", ValueError, "^out of int range: 1099511627776$", True),
    (("0",), "h", TypeError, None, True),
    (([1, "x"],), "ai", TypeError, None, True),
    ((Exported(5),), "o", TypeError, "^__dbus_object_path__ must be a string$", True),
    ((object(),), "d", TypeError, None, True),
    ((1,), "a{", ValueError, "^Corrupt type signature$", False),
    (([],), None, ValueError, "^Unable to guess signature from an empty list$", False),
    (({(1, 2): 1},), None, ValueError, "^Corrupt type signature$", False),
]


@pytest.mark.parametrize("args, sig, exc, text, unusable", APPEND_ERRORS,
                         ids=[f"{i}-{e[1]}" for i, e in enumerate(APPEND_ERRORS)])
def test_append_errors(args, sig, exc, text, unusable):
    m = message()
    m.append(d.Int32(9))
    with pytest.raises(exc, match=text):
        m.append(*args, signature=sig)
    if unusable:
        with pytest.raises(DBusException, match="^Message object is uninitialized"):
            m.get_args_list()
    else:
        assert m.get_args_list() == [9]


def test_failing_iteration_abandons_the_array():
    def broken():
        yield 1
        raise RuntimeError("stop")
    m = message()
    with pytest.raises(RuntimeError, match="stop"):
        m.append(broken(), signature="ai")
    with pytest.raises(DBusException):
        m.get_signature()


def test_boolean_takes_any_truth():
    m = message()
    m.append([], "x", signature="bb")
    assert m.get_args_list() == [False, True]

    class NoTruth:
        def __bool__(self):
            raise RuntimeError("undecided")
    with pytest.raises(RuntimeError, match="undecided"):
        message().append(NoTruth(), signature="b")


def test_reading_a_variant_of_a_variant(same):
    m = message()
    m.append(d.String("x", variant_level=2), signature="v")
    assert m.get_signature() == "v"
    assert same(m.get_args_list(), [d.String("x", variant_level=2)])


def test_dictionary_values_carry_their_variant_levels(same):
    m = message()
    m.append({"a": 1, "b": "two"}, signature="a{sv}")
    got = m.get_args_list()[0]
    assert got.signature == "sv"
    assert same(got, d.Dictionary({d.String("a"): d.Int32(1, variant_level=1),
                                   d.String("b"): d.String("two", variant_level=1)},
                                  signature="sv"))


def test_reading_leaves_no_half_made_objects_for_the_collector_to_show(child):
    # A tuple with an empty slot would crash whoever indexed it.
    run = child("""
import gc
import _ductwork as d
m = d.SignalMessage("/a", "com.example.I", "S")
m.append("text", d.ObjectPath("/a"), d.Signature("i"), signature="sog")
assert m.get_args_list() == ["text", "/a", "i"]
result = sum(1 for o in gc.get_objects()
             if type(o) is tuple and len(o) == 1 and repr(o) == "(<NULL>,)")
""", check=False)
    assert run.returncode == 0, run.stderr
    assert run.result == 0


def test_read_structs_have_no_signature():
    m = message()
    m.append((1, "a"), signature="(is)")
    assert m.get_args_list()[0].signature is None


def test_mapping_that_is_not_a_dict():
    class Mapping:
        def __init__(self, data):
            self.data = data

        def __iter__(self):
            return iter(self.data)

        def __getitem__(self, key):
            return self.data[key]
    m = message()
    m.append(Mapping({"a": 1, "b": 2}), signature="a{si}")
    assert m.get_args_list() == [{"a": 1, "b": 2}]
