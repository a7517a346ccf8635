"""Version comparison, relation checks and upstream versions, checked
against dpkg's own comparison."""

import subprocess

import pytest

# Pairs that dpkg accepts, chosen for the corners of the ordering.
VALID_PAIRS = [
    ("1.0", "1.0"),
    ("1.0~rc1", "1.0"),
    ("1.0~rc1", "1.0~rc2"),
    ("1.0~~", "1.0~"),
    ("1.0~", "1.0"),
    ("1.0", "1.0+b1"),
    ("1.0", "1.0a"),
    ("1.0", "1.0."),
    ("1.0a", "1.0+"),
    ("2.4", "2.30"),
    ("9", "10"),
    ("1.0", "1.00"),
    ("01", "1"),
    ("1:0.9", "2.0"),
    ("0:1.0", "1.0"),
    ("1:1.0", "2:0.1"),
    ("1.0-1", "1.0-2"),
    ("1.0-1", "1.0-1.1"),
    ("1.0", "1.0-0"),
    ("1.0-1~bpo1", "1.0-1"),
    ("1.0-1+deb12u1", "1.0-1+deb12u10"),
    ("2.36-9+deb12u4", "2.36-9+deb12u13"),
    ("1.2-3-4", "1.2-3"),
    ("1:1.2.3+dfsg-1", "1:1.2.3-1"),
    ("7.88.1-10+deb12u5", "7.88.1-10+deb12u12"),
    ("3.11.2-1+b1", "3.11.2-1"),
    ("1.0+really0.9", "1.0"),
    ("0.0.0", "0"),
    # dpkg warns about these but still orders them.
    ("", "1.0"),
    ("~", "1.0"),
    ("a", "1.0"),
    ("1:a", "1.0"),
    ("1:1:1", "1.0"),
    ("1.0\u00e9", "1.0"),
]

# Strings dpkg refuses (status 2): only for no crash and sign symmetry.
INVALID_PAIRS = [
    ("1.0 1", "1.0"),
    ("-1", "1"),
    ("1:", "1.0"),
    (":1.0", "1.0"),
    ("1.0-", "1.0"),
    ("x:1.0", "1.0"),
    ("1.0-a:b", "1.0"),
    ("99999999999999999999:1", "1.0"),
]


def dpkg_sign(a, b):
    """-1, 0 or 1 by dpkg --compare-versions, or None if dpkg refuses."""
    for rel, sign in (("lt", -1), ("eq", 0), ("gt", 1)):
        rc = subprocess.run(["dpkg", "--compare-versions", a, rel, b],
                            capture_output=True).returncode
        if rc == 0:
            return sign
        if rc == 2:
            return None
    raise AssertionError(f"dpkg gave no answer for {a!r} and {b!r}")


def sign(n):
    return (n > 0) - (n < 0)


@pytest.mark.parametrize("a, b", VALID_PAIRS, ids=[f"{a}~vs~{b}" for a, b in VALID_PAIRS])
def test_version_compare_agrees_with_dpkg(apt_system, a, b):
    expected = dpkg_sign(a, b)
    assert expected is not None
    assert sign(apt_system.version_compare(a, b)) == expected
    assert sign(apt_system.version_compare(b, a)) == -expected


@pytest.mark.parametrize("a, b", INVALID_PAIRS, ids=[repr(p) for p in INVALID_PAIRS])
def test_invalid_versions_compare_symmetrically(apt_system, a, b):
    assert dpkg_sign(a, b) is None
    assert sign(apt_system.version_compare(a, b)) == -sign(apt_system.version_compare(b, a))
    assert apt_system.version_compare(a, a) == 0


def test_embedded_nul_is_part_of_the_version(apt_system):
    assert apt_system.version_compare("1.0\0", "1.0") != 0
    assert apt_system.version_compare("1.0\0a", "1.0\0a") == 0


@pytest.mark.parametrize("ver, op, dep, expected", [
    ("1", "<=", "2", True),
    ("2", ">", "2", False),
    ("3", ">", "2", True),
    ("2", ">=", "2", True),
    ("2", "<", "2", False),
    ("1", "<", "2", True),
    ("1", "<<", "2", True),
    ("2", ">>", "1", True),
    ("2", "=", "2", True),
    ("2", "=", "2.0", False),
    # An empty operator means equality, as in the library's own parser.
    ("2", "", "2", True),
    ("2", "", "3", False),
    ("1.0~rc1", "<<", "1.0", True),
    ("1:1.0", ">=", "2.0", True),
])
def test_check_dep(apt_system, ver, op, dep, expected):
    assert apt_system.check_dep(ver, op, dep) is expected


BAD_OPERATORS = ["!=", "=>", "==", "<=>", "~", "!", "lt", ">= "]


@pytest.mark.parametrize("op", BAD_OPERATORS)
def test_check_dep_rejects_bad_operators(apt_system, op):
    with pytest.raises(ValueError, match="^Bad comparison operation$"):
        apt_system.check_dep("1", op, "2")


@pytest.mark.parametrize("ver, upstream", [
    ("1:2.3-4", "2.3"),
    ("2.3", "2.3"),
    ("2.3-4-5", "2.3-4"),
    ("0:1.0~rc1-1+b1", "1.0~rc1"),
    ("", ""),
])
def test_upstream_version(apt_system, ver, upstream):
    assert apt_system.upstream_version(ver) == upstream


@pytest.mark.parametrize("call, args", [
    ("version_compare", ("1",)),
    ("version_compare", (1, "2")),
    ("check_dep", ("1", "<")),
    ("check_dep", ("1", b"<", "2")),
    ("upstream_version", (None,)),
])
def test_argument_types(apt_system, call, args):
    with pytest.raises(TypeError):
        getattr(apt_system, call)(*args)


def test_before_init_the_system_is_missing_but_operators_are_checked(child):
    res = child("""
        import apt_pkg
        result = []
        for call, args in [("version_compare", ("1", "2")), ("upstream_version", ("1-1",)),
                           ("check_dep", ("1", "<", "2")), ("check_dep", ("1", "=>", "2"))]:
            try:
                getattr(apt_pkg, call)(*args)
                result.append("no error")
            except ValueError as e:
                result.append(str(e))
    """)
    assert res.result == ["_system not initialized"] * 3 + ["Bad comparison operation"]
