"""Dependency fields parsed into or-groups of (name, version, operator)."""

import pytest

DEPENDS = [
    ("", [], "empty"),
    ("libc6 (>= 2.34), libgcc-s1 (>= 3.0)",
     [[("libc6", "2.34", ">=")], [("libgcc-s1", "3.0", ">=")]], "plain"),
    ("a | b (>= 1), c",
     [[("a", "", ""), ("b", "1", ">=")], [("c", "", "")]], "or-group"),
    ("a (<< 2), b (>> 1), c (= 1.0), d (<= 3), e (>= 4)",
     [[("a", "2", "<")], [("b", "1", ">")], [("c", "1.0", "=")], [("d", "3", "<=")],
      [("e", "4", ">=")]], "operators"),
    # The obsolete one-character forms mean <= and >=.
    ("a (< 2), b (> 1)", [[("a", "2", "<=")], [("b", "1", ">=")]], "obsolete-operators"),
    ("  a  ,b(>=1)  ,\n c", [[("a", "", "")], [("b", "1", ">=")], [("c", "", "")]],
     "spacing-and-folding"),
    # :any and the native architecture go; a foreign one stays.
    ("python3:any (>= 3.9~), libfoo1:amd64, libbar1:i386",
     [[("python3", "3.9~", ">=")], [("libfoo1", "", "")], [("libbar1:i386", "", "")]],
     "multi-arch-qualifiers"),
    ("debconf (>= 0.5) | debconf-2.0",
     [[("debconf", "0.5", ">="), ("debconf-2.0", "", "")]], "real-or-field"),
    # A trailing or-bar closes the group, as the library does when it reads
    # such a field into the cache.
    ("a |", [[("a", "", "")]], "trailing-or-bar"),
    ("a, b |", [[("a", "", "")], [("b", "", "")]], "trailing-or-bar-second-group"),
]


@pytest.mark.parametrize("text, expected", [d[:2] for d in DEPENDS], ids=[d[2] for d in DEPENDS])
def test_parse_depends(apt_system, text, expected):
    assert apt_system.parse_depends(text) == expected


def test_results_are_str_tuples(apt_system):
    [[item]] = apt_system.parse_depends("a (>= 1)")
    assert type(item) is tuple and all(type(f) is str for f in item)


@pytest.mark.parametrize("strip, name", [(True, "python3"), (False, "python3:any")])
def test_strip_multi_arch(apt_system, strip, name):
    assert apt_system.parse_depends("python3:any", strip) == [[(name, "", "")]]
    assert apt_system.parse_depends(s="python3:any", strip_multi_arch=strip) == [[(name, "", "")]]


SRC_DEPENDS = [
    ("a [amd64], b [i386]", None, [[("a", "", "")]], "native-architecture"),
    ("a [amd64], b [i386]", "i386", [[("b", "", "")]], "given-architecture"),
    ("a [!amd64] | b", None, [[("b", "", "")]], "negated-alternative-dropped"),
    ("x [i386]", None, [], "empty-group-left-out"),
    ("a [linux-any], b [kfreebsd-any]", None, [[("a", "", "")]], "wildcards"),
    ("c <!nocheck>, d <nocheck>", None, [[("c", "", "")]], "build-profiles"),
    ("e <stage1> <!stage1>, f", None, [[("e", "", "")], [("f", "", "")]], "profile-formula"),
    ("debhelper-compat (= 13), libssl-dev [amd64] | libssl1.0-dev [i386], pkg-config:native",
     None, [[("debhelper-compat", "13", "=")], [("libssl-dev", "", "")], [("pkg-config", "", "")]],
     "real-build-depends"),
]


@pytest.mark.parametrize("text, arch, expected", [d[:3] for d in SRC_DEPENDS],
                         ids=[d[3] for d in SRC_DEPENDS])
def test_parse_src_depends(apt_system, text, arch, expected):
    kwargs = {} if arch is None else {"architecture": arch}
    assert apt_system.parse_src_depends(text, **kwargs) == expected


MALFORMED = ["a (>= 1", "a,,b", "a | | b", "a |, b", "(", "a (", "a [", "|", ",", " ", "a)",
             "a (>= 1))"]


@pytest.mark.parametrize("text", MALFORMED)
@pytest.mark.parametrize("parser", ["parse_depends", "parse_src_depends"])
def test_malformed_fields_raise(apt_system, parser, text):
    with pytest.raises(ValueError, match="^Problem Parsing Dependency$"):
        getattr(apt_system, parser)(text)


def test_architecture_lists_need_the_source_parser(apt_system):
    with pytest.raises(ValueError, match="^Problem Parsing Dependency$"):
        apt_system.parse_depends("a [i386], b")


@pytest.mark.parametrize("args, kwargs, exc", [
    ((1,), {}, TypeError),
    (("a",), {"strip_multi_arch": 256}, OverflowError),
    (("a",), {"architecture": 1}, TypeError),
    (("a",), {"arch": "i386"}, TypeError),
    ((), {}, TypeError),
])
def test_argument_errors(apt_system, args, kwargs, exc):
    with pytest.raises(exc):
        apt_system.parse_depends(*args, **kwargs)
