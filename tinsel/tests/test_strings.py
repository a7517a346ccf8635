"""Memory and string routines, character classes and message texts.  The
routines run over unaligned buffers and overlapping moves and must give
what the system's C library gives; the Latin-1 classes (backspace as
space), the case mappings and the message texts are the image's own."""

import subprocess

import pytest

from results import key_values, plain_env, run_ok


@pytest.fixture(scope="module")
def system_battery(system_programs):
    done = subprocess.run([str(system_programs("strings")), "battery"], check=True,
                          capture_output=True, env=plain_env())
    return key_values(done.stdout)


def test_routines_over_unaligned_and_overlapping_buffers(target, programs, system_battery):
    ours = run_ok(target, programs("strings", "-fno-builtin"), "battery")
    assert ours == system_battery


def test_edges(target, programs):
    v = run_ok(target, programs("strings", "-fno-builtin"))
    # An empty needle is found at the start, as C says.
    assert (v["strstr_empty"], v["memmem_empty"], v["memmem_empty_hay"]) == ("0", "0", "0")
    assert (v["memmem_longer"], v["memmem_repeat"], v["memmem_aa"], v["memmem_one"]) == \
        ("-1", "2", "2", "0")
    assert v["bswap"] == hex(0x8877665544332211 ^ 0x44332211 ^ 0x2211)
    assert v["endian"] == hex(0x44332211 ^ 0x2211 << 32 ^ 1 << 63)
    assert (v["strlcat_fits"], v["strlcat_fits.text"]) == ("5", "abcde")
    assert (v["strlcat_cut"], v["strlcat_cut.text"]) == ("11", "abcdefg")
    assert v["strlcat_unterminated"] == "6"      # size + strlen(src): dst had no room
    assert (v["strlcpy"], v["strlcpy.text"], v["strlcpy_zero"]) == ("10", "0123456", "3")
    assert v["bzero"] == "1004"
    # Latin-1 letters compare without case; lower case is taken as upper,
    # so '_' sorts after letters; 255 has no upper case and stays above 223.
    assert (v["strcasecmp_latin1"], v["strcasecmp_upper"], v["strcasecmp_sharp_s"]) == \
        ("0", "1", "1")
    assert (v["memcmp_unsigned"], v["strcmp_unsigned"]) == ("127", "158")


def latin1_classes(c):
    """(class bits, toupper, tolower) of c as the image's table has them."""
    if c == -1:
        return 0, -1, -1
    b = c & 0xff
    upper = 65 <= b <= 90 or 192 <= b <= 214 or 216 <= b <= 222
    lower = 97 <= b <= 122 or 223 <= b <= 246 or 248 <= b <= 255
    digit = 48 <= b <= 57
    xdigit = digit or 65 <= b <= 70 or 97 <= b <= 102
    space = 8 <= b <= 13 or b in (32, 160)
    printable = 32 <= b <= 126 or 160 <= b <= 255
    punct = 33 <= b <= 47 or 58 <= b <= 64 or 91 <= b <= 96 or 123 <= b <= 126 or \
        161 <= b <= 191 or b in (215, 247)
    cntrl = b <= 31 or 127 <= b <= 159
    # isdigit, isblank and isascii look at c itself, not at the table.
    tests = [upper or lower or digit, upper or lower, upper or lower or digit or punct, lower,
             upper, 0 <= c - 48 < 10, xdigit, space, printable, punct, cntrl, c in (9, 32),
             0 <= c <= 127]
    mask = sum(1 << i for i, t in enumerate(tests) if t)
    to_upper = b & ~0x20 if lower and b not in (223, 255) else c
    to_lower = b | 0x20 if upper else c
    return mask, to_upper, to_lower


def test_latin1_classes_and_case(target, programs):
    done = target.run(programs("texts"), "classes")
    assert done.returncode == 0
    for line in done.stdout.decode().splitlines():
        c, mask, up, low = map(int, line.split())
        assert (mask, up, low) == latin1_classes(c), c


def test_message_texts(target, programs):
    v = run_ok(target, programs("texts"))
    assert v == {
        "strerror 0": "error 0", "strerror 1": "Operation not permitted",
        "strerror 5": "I/O error", "strerror 11": "Try again",
        "strerror 35": "Resource deadlock would occur",
        "strerror 40": "Too many symbolic links encountered", "strerror 41": "error 41",
        "strerror 42": "No message of desired type",
        "strerror 58": "File locking deadlock error", "strerror 122": "Quota exceeded",
        "strerror 125": "Operation Canceled",
        "strerror 133": "Memory page has hardware error", "strerror 134": "error 134",
        "strerror 200": "error 200", "strerror -1": "error 4294967295",
        "strerror -2147483648": "error 2147483648",
        "strsignal 0": "Signal 0", "strsignal 1": "Hangup", "strsignal 6": "Aborted",
        "strsignal 11": "Segment violation", "strsignal 17": "Child exited",
        "strsignal 31": "Bad system call", "strsignal 32": "Real-time signal 0",
        "strsignal 34": "Real-time signal 2", "strsignal 63": "Real-time signal 31",
        "strsignal 64": "Signal 64", "strsignal 70": "Signal 70", "strsignal -1": "Signal -1",
        "strsignal -2147483648": "Signal -2147483648",
        "abbrev 1": "HUP", "abbrev 31": "SYS", "abbrev 32": "(null)", "descr 15": "Terminated",
    }
