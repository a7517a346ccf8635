"""Name and path validation: the messages of each rule, and agreement with
libdbus's own validators (whatever ours accept, libdbus accepts)."""

import random

import pytest

import _ductwork

BUS_NAME_CASES = [
    # name, allow_unique, allow_well_known, error (None: valid)
    (":1.23", True, True, None),
    ("com.example.Foo", True, True, None),
    ("com.ex-ample", True, True, None),
    (":1.2-3", True, True, None),
    ("a" * 127 + "." + "b" * 127, True, True, None),
    ("", True, True, "Invalid bus name: may not be empty"),
    (":1.23", False, True,
     "Invalid well-known bus name ':1.23':only unique names may start with ':'"),
    ("com.example", True, False,
     "Invalid unique bus name 'com.example': unique names must start with ':'"),
    ("a" * 128 + "." + "b" * 127, True, True,
     f"Invalid bus name '{'a' * 128}.{'b' * 127}': too long (> 255 characters)"),
    (":1", True, True, "Invalid bus name ':1': must contain '.'"),
    (":", True, True, "Invalid bus name ':': must contain '.'"),
    (":.1", True, True, "Invalid bus name ':.1': must not start with '.'"),
    (":1..2", True, True, "Invalid bus name ':1..2': contains substring '..'"),
    (":1.2.", True, True, "Invalid bus name ':1.2.': must not end with '.'"),
    (":1.2$", True, True, "Invalid bus name ':1.2$': contains invalid character '$'"),
    ("com..example", True, True, "Invalid bus name 'com..example': contains substring '..'"),
    (".com.example", True, True, "Invalid bus name '.com.example': must not start with '.'"),
    ("com.1example", True, True,
     "Invalid bus name 'com.1example': a digit may not follow '.' except in a unique name "
     "starting with ':'"),
    ("1com.example", True, True, "Invalid bus name '1com.example': must not start with a digit"),
    ("com.exa*mple", True, True,
     "Invalid bus name 'com.exa*mple': contains invalid character '*'"),
    ("com.example.", True, True, "Invalid bus name 'com.example.': must not end with '.'"),
    ("comexample", True, True, "Invalid bus name 'comexample': must contain '.'"),
    ("com.ex\u00e9", True, True, "Invalid bus name 'com.ex\u00e9': contains invalid character "
                                 "'\u00c3'"),
]


@pytest.mark.parametrize("name, unique, well_known, error", BUS_NAME_CASES,
                         ids=[repr(c[0])[:40] + f"-{c[1]:d}{c[2]:d}" for c in BUS_NAME_CASES])
def test_bus_names(name, unique, well_known, error):
    if error is None:
        assert _ductwork.validate_bus_name(name, unique, well_known) is None
    else:
        with pytest.raises(ValueError) as info:
            _ductwork.validate_bus_name(name, allow_unique=unique, allow_well_known=well_known)
        assert str(info.value) == error


MEMBER_CASES = [
    ("_x9", None),
    ("Get", None),
    ("x" * 255, None),
    ("", "Invalid member name: may not be empty"),
    ("x" * 256, f"Invalid member name '{'x' * 256}': too long (> 255 characters)"),
    ("9x", "Invalid member name '9x': must not start with a digit"),
    ("Get-All", "Invalid member name 'Get-All': contains invalid character '-'"),
    ("Get.All", "Invalid member name 'Get.All': contains invalid character '.'"),
]


@pytest.mark.parametrize("name, error", MEMBER_CASES, ids=[repr(c[0])[:30] for c in MEMBER_CASES])
def test_member_names(name, error):
    if error is None:
        assert _ductwork.validate_member_name(name) is None
    else:
        with pytest.raises(ValueError) as info:
            _ductwork.validate_member_name(name)
        assert str(info.value) == error


IFACE = "Invalid interface or error name"
INTERFACE_CASES = [
    ("a.b", None),
    ("com.example_1.Foo", None),
    ("a" * 127 + "." + "b" * 127, None),
    ("", f"{IFACE}: may not be empty"),
    ("a" * 128 + "." + "b" * 127, f"{IFACE} '{'a' * 128}.{'b' * 127}': too long (> 255 characters)"),
    ("a..b", f"{IFACE} 'a..b': contains substring '..'"),
    (".a", f"{IFACE} '.a': must not start with '.'"),
    ("a.", f"{IFACE} 'a.': must not end with '.'"),
    ("a.9b", f"{IFACE} 'a.9b': a digit may not follow '.'"),
    ("9a.b", f"{IFACE} '9a.b': must not start with a digit"),
    ("a.b-c", f"{IFACE} 'a.b-c': contains invalid character '-'"),
    ("ab", f"{IFACE} 'ab': must contain '.'"),
]


@pytest.mark.parametrize("validator", ["validate_interface_name", "validate_error_name"])
@pytest.mark.parametrize("name, error", INTERFACE_CASES,
                         ids=[repr(c[0])[:30] for c in INTERFACE_CASES])
def test_interface_and_error_names(validator, name, error):
    validate = getattr(_ductwork, validator)
    if error is None:
        assert validate(name) is None
    else:
        with pytest.raises(ValueError) as info:
            validate(name)
        assert str(info.value) == error


PATH_CASES = [
    ("/", None),
    ("/a/b_9/C", None),
    ("/" + "a/" * 2000 + "a", None),
    ("", "Invalid object path '': does not start with '/'"),
    ("a/b", "Invalid object path 'a/b': does not start with '/'"),
    ("/a//b", "Invalid object path '/a//b': contains substring '//'"),
    ("/a/", "Invalid object path '/a/': ends with '/' and is not just '/'"),
    ("/a-b", "Invalid object path '/a-b': contains invalid character '-'"),
    ("/a.b", "Invalid object path '/a.b': contains invalid character '.'"),
]


@pytest.mark.parametrize("path, error", PATH_CASES, ids=[repr(c[0])[:30] for c in PATH_CASES])
def test_object_paths(path, error):
    if error is None:
        assert _ductwork.validate_object_path(path) is None
    else:
        with pytest.raises(ValueError) as info:
            _ductwork.validate_object_path(path)
        assert str(info.value) == error


@pytest.mark.parametrize("call, exc", [
    (lambda: _ductwork.validate_member_name(5), TypeError),
    (lambda: _ductwork.validate_member_name("a\0b"), ValueError),
    (lambda: _ductwork.validate_bus_name(), TypeError),
    (lambda: _ductwork.validate_bus_name(b"a.b"), TypeError),
    (lambda: _ductwork.validate_object_path("/a", "/b"), TypeError),
], ids=["non-str", "embedded-nul", "missing", "bytes", "two-args"])
def test_argument_errors_come_from_the_parser(call, exc):
    with pytest.raises(exc):
        call()


def generated_names(seed, count):
    """Short texts over the characters that matter to the rules, and
    dotted and slashed compositions of them."""
    rng = random.Random(seed)
    alphabet = "ab_Z09-.:/$\u00e9"
    names = set()
    for _ in range(count):
        n = rng.randint(0, 8)
        names.add("".join(rng.choice(alphabet) for _ in range(n)))
        parts = ["".join(rng.choice("aZ_09-") for _ in range(rng.randint(0, 3)))
                 for _ in range(rng.randint(1, 4))]
        names.add(rng.choice(["", ":", "/"]) + rng.choice([".", "/"]).join(parts))
    for n in (254, 255, 256):
        names.update({"a." + "b" * (n - 2), ":1." + "2" * (n - 3), "/" + "c" * (n - 1)})
    return sorted(names)


NAMES = generated_names(20261220, 4000)


@pytest.mark.parametrize("ours, theirs", [
    (lambda n: _ductwork.validate_bus_name(n), "dbus_validate_bus_name"),
    (lambda n: _ductwork.validate_member_name(n), "dbus_validate_member"),
    (lambda n: _ductwork.validate_interface_name(n), "dbus_validate_interface"),
    (lambda n: _ductwork.validate_error_name(n), "dbus_validate_error_name"),
    (lambda n: _ductwork.validate_object_path(n), "dbus_validate_path"),
], ids=["bus", "member", "interface", "error", "path"])
def test_whatever_we_accept_libdbus_accepts(libdbus, ours, theirs):
    accepted = 0
    disagreements = []
    for name in NAMES:
        try:
            ours(name)
        except ValueError:
            continue
        accepted += 1
        if not getattr(libdbus, theirs)(name.encode(), None):
            disagreements.append(name)
    assert disagreements == []
    assert accepted > 20
