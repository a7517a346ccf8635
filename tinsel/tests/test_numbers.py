"""Number parsing and formatted input.  strto*, ato* and the sscanf table
must give what the system's C library gives where C defines the result
(bases, signs, spaces, end pointers, saturation with ERANGE); the rest is
the image's own: the end after a bare "0x", %s keeping leading spaces,
ranges in sets, the length-limited parser and the seconds parsers."""

import subprocess

import pytest

from results import key_values, plain_env, run_ok

# (text, base) pairs, each run through all six strto* functions.
STRTO = [
    ("0", 0), ("0", 10), ("00", 0), ("017", 0), ("019", 0), ("0x1A", 0), ("0X1a", 0),
    ("  \t\n-0x1A", 0), ("+42", 10), ("-42", 10), ("  -", 10), ("+", 10), ("", 10),
    ("abc", 10), ("zz", 36), ("ZZtop", 36), ("777", 8), ("8", 8), ("1010102", 2),
    ("ff", 16), ("0xff", 16), ("0x", 10), ("12abc", 10), ("\v\f\r 7", 10),
    ("9223372036854775807", 10), ("9223372036854775808", 10),
    ("-9223372036854775808", 10), ("-9223372036854775809", 10),
    ("18446744073709551615", 10), ("18446744073709551616", 10),
    ("-18446744073709551615", 10), ("-18446744073709551616", 10),
    ("99999999999999999999999999", 10), ("-99999999999999999999999999x", 10),
    ("0xffffffffffffffff", 16), ("0x10000000000000000", 0), ("7fffffffffffffff", 16),
    ("-0x8000000000000000", 16),
]
ATO = ["0", "42", "  -17x", "+5", "2147483647", "-2147483648", "", "x1"]


def system_output(system_programs, *args):
    done = subprocess.run([str(system_programs("numbers")), *args], check=True,
                          capture_output=True, env=plain_env())
    return key_values(done.stdout)


def strto_args():
    return ["strto"] + [x for text, base in STRTO for x in (text, str(base))]


def test_strto_family_matches_c(target, programs, system_programs):
    ours = run_ok(target, programs("numbers", "-fno-builtin"), *strto_args())
    assert ours == system_output(system_programs, *strto_args())


def test_ato_family_matches_c(target, programs, system_programs):
    ours = run_ok(target, programs("numbers", "-fno-builtin"), "ato", *ATO)
    assert ours == system_output(system_programs, "ato", *ATO)


@pytest.mark.parametrize("text,base,value,end", [
    ("0x", 0, "0", 2),          # the prefix is taken even without digits after it
    ("0x", 16, "0", 2),
    ("  0xg", 0, "0", 4),
], ids=["base-0", "base-16", "spaces-and-non-digit"])
def test_bare_hex_prefix_ends_after_the_x(target, programs, text, base, value, end):
    v = run_ok(target, programs("numbers", "-fno-builtin"), "strto", text, str(base))
    assert v[f"strtol {text}|{base}"] == f"{value} {end} 0"
    assert v[f"strtoull {text}|{base}"] == f"{value} {end} 0"


def test_ato_wraps(target, programs):
    v = run_ok(target, programs("numbers", "-fno-builtin"), "ato", "4294967297",
               "18446744073709551617", "-9223372036854775809")
    assert v["ato 4294967297"] == "1 4294967297 4294967297"
    assert v["ato 18446744073709551617"] == "1 1 1"
    assert v["ato -9223372036854775809"] == "-1 9223372036854775807 9223372036854775807"


def test_sscanf_matches_c(target, programs, system_programs):
    ours = run_ok(target, programs("numbers", "-fno-builtin"), "scan")
    assert ours == system_output(system_programs, "scan")


def test_own_parsers_and_sscanf(target, programs):
    v = run_ok(target, programs("numbers", "-fno-builtin"), "own")
    blank = "i1=0 i2=0 n=0 u=0 l=0 ll=0 h=0 hh=0 c=.... s1=- s2=- p=0"

    def scanned(r, **changed):
        fields = dict(f.split("=") for f in blank.split())
        fields.update(changed)
        return f"{r} " + " ".join(f"{k}={val}" for k, val in fields.items())
    assert v["own-s-keeps-spaces"] == scanned(1, s1="", s2="ab")
    assert v["own-range-digits"] == scanned(2, s1="2024", c="-...")
    assert v["own-range-reversed"] == scanned(1, s1="z-a")
    assert v["own-unterminated-set"] == scanned(0)
    assert v["own-unknown-conversion"] == scanned(1, i1="5")
    assert v["own-bare-0x"] == scanned(2, c="z...")
    assert v["own-n-after-s-at-end"] == scanned(1, s1="ab", n="2")
    assert v["own-format-cut"] == scanned(1, i1="5")
    assert v["own-c-short-input"] == scanned(-1)
    # parse_integer_n examines at most n characters, spaces included.
    assert (v["parse   12345|10|4"], v["parse 0x1f|16|2"], v["parse 0x1f|16|3"]) == \
        ("12 4", "0 2", "1 3")
    assert (v["parse -77|8|-1"], v["parse 18446744073709551617|10|-1"]) == \
        (f"{2**64 - 63} 3", "1 20")
    assert (v["parse zz|36|1"], v["parse |10|5"]) == ("35 1", "0 0")
    # seconds, nanoseconds, end; seconds, microseconds, end
    assert v["time 1.5"] == "1 500000000 3 1 500000 3"
    assert v["time 2"] == "2 0 1 2 0 1"
    assert v["time 3.1234567891"] == "3 123456789 12 3 123456 12"
    assert v["time 0.000001x"] == "0 1000 8 0 1 8"
    assert v["time 7."] == "7 0 1 7 0 1"
    assert v["time .5"] == "0 500000000 2 0 500000 2"
    assert v["time x"] == "0 0 0 0 0 0"
    assert v["time 12.0000005"] == "12 500 10 12 0 10"
