"""The string utilities, each over a table of cases including the
library's own edge cases (empty strings, sizes beyond its prefixes,
dates it cannot read, escapes that decode to NUL or to bytes that are not
UTF-8)."""

import pytest

import apt_pkg

CASES = [
    ("quote_string", ("a b%c/ü", "/"), "a%20b%25c%2f%c3%bc"),
    ("quote_string", ("plain", ""), "plain"),
    ("quote_string", ("", ""), ""),
    ("dequote_string", ("a%20b%2", ), "a b%2"),
    ("dequote_string", ("%c3%bc", ), "ü"),
    ("dequote_string", ("%00x", ), "\x00x"),
    ("dequote_string", ("", ), ""),
    ("base64_encode", (b"hello", ), "aGVsbG8="),
    ("base64_encode", (b"\xff\xfe", ), "//4="),
    ("base64_encode", (b"", ), ""),
    ("uri_to_filename", ("http://user:pw@host:80/a b/c~d", ), "host:80_a%20b_c%7ed"),
    ("uri_to_filename", ("", ), "_"),
    ("time_to_str", (0, ), "0s"),
    ("time_to_str", (3725, ), "1h 2min 5s"),
    ("time_to_str", (90061, ), "1d 1h 1min 1s"),
    ("time_to_str", (2**64 - 1, ), "213503982334601d 7h 0min 15s"),
    # Taken as unsigned, as the library does.
    ("time_to_str", (-1, ), "213503982334601d 7h 0min 15s"),
    ("time_rfc1123", (0, ), "Thu, 01 Jan 1970 00:00:00 GMT"),
    ("time_rfc1123", (1798848000, ), "Sat, 02 Jan 2027 00:00:00 GMT"),
    ("time_rfc1123", (-1, ), "Wed, 31 Dec 1969 23:59:59 GMT"),
    ("time_rfc1123", (2**62, ), ""),
    ("size_to_str", (0, ), "0 "),
    ("size_to_str", (999, ), "999 "),
    ("size_to_str", (1234567, ), "1235 k"),
    ("size_to_str", (1.5e9, ), "1500 M"),
    ("size_to_str", (True, ), "1 "),
    # The library drops the sign, and has no prefix beyond its table.
    ("size_to_str", (-5, ), "5 "),
    ("size_to_str", (1e30, ), ""),
    ("string_to_bool", ("yes", ), 1),
    ("string_to_bool", ("No", ), 0),
    ("string_to_bool", ("enable", ), 1),
    ("string_to_bool", ("1", ), 1),
    ("string_to_bool", ("maybe", ), -1),
    ("string_to_bool", ("2", ), -1),
    ("string_to_bool", ("", ), 0),
    ("str_to_time", ("Thu, 01 Jan 1970 00:00:00 GMT", ), 0),
    ("str_to_time", ("Sat, 02 Jan 2027 00:00:00 UTC", ), 1798848000),
    ("str_to_time", ("Sat, 02 Jan 2027 00:00:00 +0000", ), 1798848000),
    ("str_to_time", ("Sunday, 06-Nov-94 08:49:37 GMT", ), 784111777),
    ("str_to_time", ("Sun Nov  6 08:49:37 1994", ), 784111777),
    # Only UTC zones are read.
    ("str_to_time", ("Sat, 02 Jan 2027 00:00:00 +0100", ), None),
    ("str_to_time", ("2027-01-02T00:00:00Z", ), None),
    ("str_to_time", ("Sat, 32 Jan 2027 00:00:00 GMT", ), None),
    ("str_to_time", ("nonsense", ), None),
    ("str_to_time", ("", ), None),
    ("check_domain_list", ("www.example.com", "example.com"), True),
    ("check_domain_list", ("example.com", "other.org,example.com"), True),
    ("check_domain_list", ("example.org", "example.com"), False),
    # The library matches a suffix, not a whole label.
    ("check_domain_list", ("badexample.com", "example.com"), True),
    ("check_domain_list", ("", ""), False),
]


@pytest.mark.parametrize("func, args, expected", CASES,
                         ids=[f"{c[0]}-{i}" for i, c in enumerate(CASES)])
def test_string_utility(func, args, expected):
    assert getattr(apt_pkg, func)(*args) == expected


@pytest.mark.parametrize("func, args, error, text", [
    ("dequote_string", ("%ff", ), UnicodeDecodeError, "utf-8"),
    ("base64_encode", (b"a\0b", ), ValueError, "null"),
    ("base64_encode", ("text", ), TypeError, ""),
    ("size_to_str", ("1", ), TypeError, "^Only understand integers and floats$"),
    ("size_to_str", (None, ), TypeError, "^Only understand integers and floats$"),
    ("size_to_str", (2**2000, ), OverflowError, ""),
    ("time_rfc1123", (2**64, ), OverflowError, ""),
    ("str_to_time", (0, ), TypeError, ""),
    ("quote_string", ("only one", ), TypeError, ""),
    ("check_domain_list", ("a\0b", "a"), ValueError, ""),
], ids=["dequote-not-utf8", "base64-nul", "base64-str", "size-str", "size-none",
        "size-overflow", "rfc1123-overflow", "str-to-time-int", "quote-one-arg",
        "domain-nul"])
def test_string_utility_errors(func, args, error, text):
    with pytest.raises(error, match=text):
        getattr(apt_pkg, func)(*args)

