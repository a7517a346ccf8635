"""The formatting engine: one table of formats and arguments, built into a
program once for each target and once against the system's C library.
Where C defines the output, the image must print what the system's
snprintf prints; where the image departs from C (the '_' grouping, %p,
'0' with a precision or on strings, '+' and ' ' on unsigned values, the
value 0 in the alternate form and with precision 0, no floating point)
its own output is given."""

import subprocess

import pytest

from results import plain_env

# (id, size, format, arguments, own output or None for "as C's").  size is
# the buffer size passed to snprintf (0 passes a null buffer).  Arguments
# are C expressions; N is a union that %n stores into (all bits set
# before each case), and its 64-bit value is reported with the result.
CASES = [
    ("d-zero", 64, "%d", "0", None),
    ("d-negative", 64, "%d", "-42", None),
    ("d-int-max", 64, "%d", "INT_MAX", None),
    ("d-int-min", 64, "%d", "INT_MIN", None),
    ("i-width-left-zero", 64, "[%5i|%-5i|%05i]", "42, 42, 42", None),
    ("d-minus-beats-zero", 64, "[%-05d]", "42", None),
    ("d-plus-space", 64, "[%+d|% d|%+d|% d]", "5, 5, -5, -5", None),
    ("d-precision", 64, "[%.3d|%8.3d|%-8.3d]", "7, -7, 7", None),
    ("d-star-width", 64, "[%*d|%-*d|%*d]", "6, 42, 6, 42, -6, 42", None),
    ("d-star-precision", 64, "[%.*d|%.*d]", "3, 5, -1, 5", None),
    ("hhd-wraps", 64, "%hhd", "300", None),
    ("hd-wraps", 64, "%hd", "70000", None),
    ("hhu-hu", 64, "%hhu %hu", "-1, -1", None),
    ("ld-long-min", 64, "%ld", "LONG_MIN", None),
    ("lu-ulong-max", 64, "%lu", "ULONG_MAX", None),
    ("lld-llong-min", 64, "%lld", "LLONG_MIN", None),
    ("llo-llx", 64, "%llo %llX", "ULLONG_MAX, ULLONG_MAX", None),
    ("zu-jd-td", 64, "%zu %jd %td", "(size_t)-1, (intmax_t)-3, (ptrdiff_t)-4", None),
    ("u-of-negative", 64, "%u", "-1", None),
    ("x-X", 64, "%x %X", "0xabcdefu, 0xabcdefu", None),
    ("alt-hex-octal", 64, "%#x %#X %#o %#o", "255, 255, 8, 0", None),
    ("alt-octal-precision", 64, "%#.5o", "8", None),
    ("s-plain", 64, "%s", "\"hello\"", None),
    ("s-precision-width", 64, "[%.2s|%10s|%-10s|%.0s]", "\"hello\", \"hi\", \"hi\", \"hi\"",
     None),
    ("s-precision-unterminated", 64, "%.3s", "unterminated", None),
    ("c-width", 64, "[%c|%5c|%-5c]", "'A', 'B', 'C'", None),
    ("percent", 64, "100%%", "0", None),
    ("n-int", 64, "ab%ncd", "&N.i", None),
    ("n-char", 64, "abc%hhnd", "&N.c", None),
    ("n-short", 64, "abcde%hn", "&N.s", None),
    ("n-long", 64, "abcdefg%ln", "&N.l", None),
    ("n-llong", 64, "%s%lln", "\"abcdefghij\", &N.ll", None),
    ("truncated-4", 4, "%d", "12345", None),
    ("truncated-1", 1, "%d", "12345", None),
    ("null-buffer", 0, "%s-%d", "\"abc\", 77", None),
    ("truncated-padding", 6, "%10d", "12", None),
    ("truncated-count-goes-on", 3, "%s%n", "\"abcdef\", &N.i", None),
    # The image's own outputs.
    ("alt-hex-zero", 64, "%#x", "0", "0x0"),
    ("precision-zero-of-zero", 64, "[%.0d|%.0x]", "0, 0", "[0|0]"),
    ("zero-flag-with-precision", 64, "%05.2d", "7", "00007"),
    ("zero-flag-on-strings", 64, "[%05s|%03c]", "\"ab\", 'x'", "[000ab|00x]"),
    ("plus-space-on-unsigned", 64, "[%+u|% x|%+o]", "5, 5, 8", "[+5| 5|+10]"),
    ("p-null", 64, "%p", "(void *)0", "0x0000000000000000"),
    ("p-value-width", 64, "[%p|%22p|%-20p]", "(void *)0x1234, (void *)0xab, (void *)1",
     "[0x0000000000001234|    0x00000000000000ab|0x0000000000000001  ]"),
    ("P-upper", 64, "%P", "(void *)0xabc", "0X0000000000000ABC"),
    ("grouping-decimal", 64, "%'d", "1234567", "1_234_567"),
    ("grouping-hex", 64, "%'x", "0x123456", "12_3456"),
    ("grouping-negative-precision", 64, "[%'d|%'.6d|%'d]", "-1234, 1, 999",
     "[-1_234|000_001|999]"),
    ("grouping-truncated", 6, "%'d", "1234567", "1_234_567"),
    ("floating-consumes-nothing", 64, "%f %e %g %d", "42", "f e g 42"),
    ("unknown-conversion", 64, "[%k|%5%|%y]", "0", "[k|%|y]"),
    ("rank-clamped", 64, "%hhhd %lllld", "300, LLONG_MIN", "44 -9223372036854775808"),
    ("c-precision-zero", 64, "[%.0c]", "'x'", "[]"),
    ("s-null", 64, "[%s|%.3s]", "(char *)0, (char *)0", "[(null)|(nu]"),
    ("format-cut-at-percent", 64, "abc%", "0", "abc"),
    ("format-cut-in-modifier", 64, "abc%-5l", "0", "abc"),
]

PROGRAM_HEAD = r"""
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
#pragma GCC diagnostic ignored "-Wformat-zero-length"
#pragma GCC diagnostic ignored "-Wformat-truncation"
#pragma GCC diagnostic ignored "-Wformat-overflow"
#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static union { signed char c; short s; int i; long l; long long ll; } N;
static const char unterminated[3] = {'x', 'y', 'z'};

/* id TAB result TAB output as hex TAB N as 64 bits TAB bytes changed
 * beyond the size given (buf is all GUARD before each case) */
#define GUARD 0x7e
static void emit(const char *id, int result, const char *out, size_t size)
{
    char line[1024];
    int len = snprintf(line, sizeof line, "%s\t%d\t", id, result);
    for (size_t i = 0; i < size && out[i]; i++)
        len += snprintf(line + len, sizeof line - len, "%02x", (unsigned char)out[i]);
    int changed = 0;
    for (size_t i = size; i < 64; i++)
        changed += (unsigned char)out[i] != GUARD;
    len += snprintf(line + len, sizeof line - len, "\t%lld\t%d\n", N.ll, changed);
    write(1, line, len);
}

int main(void)
{
    char buf[64];
    int r;
"""


def program_source():
    lines = [PROGRAM_HEAD]
    for case_id, size, fmt, args, _ in CASES:
        target = "buf" if size else "(char *)0"
        fmt_c = fmt.replace("\\", "\\\\").replace('"', '\\"')
        lines.append(f'    memset(&N, 0xff, sizeof N); memset(buf, GUARD, sizeof buf);\n'
                     f'    r = snprintf({target}, {size}, "{fmt_c}", {args});\n'
                     f'    emit("{case_id}", r, buf, {size});\n')
    lines.append("    return 0;\n}\n")
    return "".join(lines)


def parse(output):
    results = {}
    for line in output.decode().splitlines():
        case_id, result, text, n, changed = line.split("\t")
        results[case_id] = (int(result), bytes.fromhex(text).decode(), int(n), int(changed))
    return results


@pytest.fixture(scope="module")
def format_source(tmp_path_factory):
    path = tmp_path_factory.mktemp("format") / "formats.c"
    path.write_text(program_source())
    return path


@pytest.fixture(scope="module")
def system_results(format_source):
    """What the system's C library prints for the same table."""
    exe = format_source.with_name("formats-system")
    subprocess.run(["gcc", "-O2", "-w", "-o", str(exe), str(format_source)], check=True,
                   capture_output=True, env=plain_env())
    return parse(subprocess.run([str(exe)], check=True, capture_output=True,
                                env=plain_env()).stdout)


@pytest.fixture(scope="module")
def image_results(target, format_source):
    exe = target.build(format_source.parent, format_source)
    done = target.run(exe)
    assert done.returncode == 0, done.stderr
    return parse(done.stdout)


@pytest.mark.parametrize("case_id,size,own", [(c[0], c[1], c[4]) for c in CASES],
                         ids=[c[0] for c in CASES])
def test_format(image_results, system_results, case_id, size, own):
    result, text, stored, changed = image_results[case_id]
    if own is None:
        assert (result, text, stored, changed) == system_results[case_id]
    else:
        # The full length is the result, whatever the buffer kept.
        assert text == own[:max(size - 1, 0)]
        assert result == len(own)
    assert changed == 0             # nothing is written beyond the size given
