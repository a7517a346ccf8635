"""getopt and getopt_long over argument vectors, compared with the system's
C library run with POSIXLY_CORRECT (no permutation) and opterr = 0 (no
messages); fnmatch with its flags, also compared; the image's own rules
(exact long names only, a set or escape cut off by the pattern's end) and
the environment functions."""

import subprocess

import pytest

from results import key_values, plain_env, run_ok

GETOPT = [
    ("spec-example", "ab:", ["-a", "-bfoo", "-b", "bar"]),
    ("clustered", "abc", ["-abc", "-ca", "x"]),
    ("argument-in-cluster", "ab:c", ["-abvalue", "-cb", "next", "-a"]),
    ("stops-at-operand", "ab", ["-a", "file", "-b"]),
    ("double-dash", "ab", ["-a", "--", "-b"]),
    ("lone-dash", "a", ["-", "-a"]),
    ("unknown", "a", ["-x", "-ax", "-a"]),
    ("colon-is-not-an-option", "a:", ["-:", "-a1"]),
    ("missing-argument", "ab:", ["-a", "-b"]),
    ("missing-argument-colon", ":ab:", ["-a", "-b"]),
    ("empty-argument", "b:", ["-b", "", "-b"]),
    ("no-arguments", "a", []),
    ("empty-operand", "a", ["", "-a"]),
]

LONG = [
    ("required-equals", "ab:", ["--size=3", "-a", "x"]),
    ("required-next", "a", ["--size", "3", "--size"]),
    ("flag", "", ["--verbose", "--sizes"]),
    ("no-argument-given-one", "", ["--verbose=1", "--sizes=x"]),
    ("optional", "", ["--color", "--color=red", "--color", "blue"]),
    ("unknown", "a", ["--nope", "--nope=1", "-a"]),
    ("mixed-short", "ab:", ["-ab", "x", "--size=4", "-bq"]),
    ("double-dash", "a", ["--color", "--", "--size=1"]),
    ("empty-value", "", ["--size=", "--color="]),
]

FNMATCH = [
    ("*.c", "x/y.c", 1), ("*.c", "x/y.c", 0), ("*.c", ".c", 4), ("*.c", ".c", 0),
    ("?", "/", 1), ("?", "/", 0), ("a?c", "abc", 0), ("a?c", "ac", 0),
    ("*", "", 0), ("**", "abc", 0), ("a*b*c", "axxbyyc", 0), ("a*b*c", "axxbyy", 0),
    ("*/*", "a/b", 1), ("*", "a/b", 1), ("a/*", "a/.b", 5), ("a/*", "a/.b", 1),
    ("a/.*", "a/.b", 5), (".*", ".x", 4), ("?x", ".x", 4), ("[.]x", ".x", 4),
    ("[a-c]", "b", 0), ("[a-c]", "d", 0), ("[!a-c]", "d", 0), ("[!a-c]", "a", 0),
    ("[]]", "]", 0), ("[]a]", "a", 0), ("[!]]", "x", 0), ("[a-]", "-", 0),
    ("[/]", "/", 1), ("[/]", "/", 0), ("\\*", "*", 0), ("\\*", "x", 0),
    ("\\*", "\\*", 2), ("\\a", "a", 0), ("[\\]]", "]", 0), ("[\\!a]", "!", 0),
    ("x*", "x", 0), ("x**", "xyz", 1), ("*x*", "x", 0), ("a*", "a/b", 1),
    ("*/b", ".a/b", 5), ("*/b", ".a/b", 1), ("[z-a]", "m", 0),
    ("*a*a*a*a*a*a*a*a*a*a*a*a*b", "a" * 80, 0), ("*a*a*a*a*a*a*a*a*a*a*b", "a" * 80, 1),
    ("*a*/*b", "xa/yb", 1), ("*a*/*b", "xa/yc/b", 1), ("a*b*c", "abxbxc/c", 1),
]

# The image's own: exact long names only, and patterns cut off mid-way.
OWN_FNMATCH = [
    ("[abc", "[abc", 0, 0), ("[abc", "a", 0, 1), ("a[", "a[", 0, 0), ("x\\", "x\\", 0, 1),
    ("x\\", "x", 0, 1), ("x\\", "x\\", 2, 0), ("[a\\", "[a\\", 0, 1), ("[a\\", "[a\\", 2, 0),
]


def flat(cases):
    return [x for pattern, string, flags in cases for x in (pattern, string, str(flags))]


def system_run(system_programs, args):
    env = dict(plain_env(), POSIXLY_CORRECT="1")
    done = subprocess.run([str(system_programs("options")), *args], check=True,
                          capture_output=True, env=env)
    return key_values(done.stdout)


@pytest.mark.parametrize("mode,optstring,args", [("getopt", c[1], c[2]) for c in GETOPT] +
                         [("long", c[1], c[2]) for c in LONG],
                         ids=[f"getopt-{c[0]}" for c in GETOPT] + [f"long-{c[0]}" for c in LONG])
def test_options_match_c(target, programs, system_programs, mode, optstring, args):
    ours = run_ok(target, programs("options"), mode, optstring, *args)
    assert ours == system_run(system_programs, [mode, optstring, *args])


def test_getopt_spec_example(target, programs):
    v = run_ok(target, programs("options"), "getopt", "ab:", "-a", "-bfoo", "-b", "bar")
    assert [v[f"call {i}"] for i in range(4)] == [
        "97 optind=2", "98 optind=3 optarg=foo", "98 optind=5 optarg=bar", "-1 optind=5"]


def test_long_names_must_match_exactly(target, programs):
    v = run_ok(target, programs("options"), "long", "", "--siz=1", "--verb", "--size=2")
    assert (v["call 0"], v["call 1"]) == ("63 optind=2 optopt=0", "63 optind=3 optopt=0")
    assert v["call 2"] == "115 optind=4 optarg=2 index=0 flag=0"


def test_fnmatch_matches_c(target, programs, system_programs):
    ours = run_ok(target, programs("options"), "fnmatch", *flat(FNMATCH))
    assert ours == system_run(system_programs, ["fnmatch", *flat(FNMATCH)])


def test_fnmatch_cut_off_patterns(target, programs):
    v = run_ok(target, programs("options"), "fnmatch", *flat(c[:3] for c in OWN_FNMATCH))
    assert [int(v[f"fnmatch {p}|{s}|{f}"]) for p, s, f, _ in OWN_FNMATCH] == \
        [c[3] for c in OWN_FNMATCH]


def test_environment(target, programs):
    v = run_ok(target, programs("options"), "env")
    # result, errno, getenv afterwards
    assert (v["getenv"], v["getenv-prefix"], v["getenv-none"]) == \
        ("0 0 1", "0 0 2", "0 0 (null)")
    assert (v["setenv-keep"], v["setenv-over"]) == ("0 0 1", "0 0 y")
    # putenv replaces A=, not AB=; unsetenv removes the duplicate A too.
    assert v["after-putenv"] == "A=z,AB=2,A=dup,PATH=/bin,NEW=1"
    assert v["after-unsetenv"] == "AB=2,PATH=/bin,NEW=1"
    assert (v["grown-first"], v["grown-last"], v["grown-kept"]) == \
        ("0 0 V0", "0 0 V39", "0 0 /bin")
    for case in ("setenv-empty", "setenv-equals", "setenv-null", "unsetenv-equals",
                 "unsetenv-empty", "putenv-no-equals"):
        assert v[case] == "-1 22 (null)", case
    assert (v["clearenv"], v["after-clearenv"]) == ("0 0 (null)", "")
    assert (v["set-after-clearenv"], v["after-set"]) == ("0 0 1", "Q=1")
    # A null environ is an empty one.
    assert (v["null-unsetenv"], v["null-setenv"], v["null-putenv"]) == \
        ("0 0 (null)", "0 0 2", "0 0 3")
