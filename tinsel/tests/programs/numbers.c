/* Number parsing and formatted input.
 *
 *     numbers strto TEXT BASE...  each pair through strtol, strtoul, strtoll,
 *                                 strtoull, strtoimax, strtoumax: value, end
 *                                 offset and errno
 *     numbers ato TEXT...         atoi, atol, atoll
 *     numbers scan                the sscanf table below
 *     numbers own                 the image's own parsers */
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#if __has_include(<tinsel.h>)
#include <tinsel.h>
#endif

/* Prints what the library it is built with makes of number text, one line per result, so that two
   runs can be compared as text. The first argument picks the mode. The sscanf cases share the
   record d, which is reset before each call and printed whole after it, so a write to a field that
   the case does not name shows up too. The checks of the image's own parsers are compiled only
   where _TINSEL_STDIO_H is defined. */
static void strto(const char *s, int base)
{
    char *end;
    /* The strto functions leave errno alone on success, so it is cleared before each call;
       otherwise an ERANGE from one would be printed again for the next. */
    errno = 0;
    /* The result is stored before the printf because arguments are evaluated in no fixed order:
       end and errno could otherwise be read before the call had set them. */
    long l = strtol(s, &end, base);
    printf("strtol %s|%d=%ld %td %d\n", s, base, l, end - s, errno);
    errno = 0;
    unsigned long ul = strtoul(s, &end, base);
    printf("strtoul %s|%d=%lu %td %d\n", s, base, ul, end - s, errno);
    errno = 0;
    long long ll = strtoll(s, &end, base);
    printf("strtoll %s|%d=%lld %td %d\n", s, base, ll, end - s, errno);
    errno = 0;
    unsigned long long ull = strtoull(s, &end, base);
    printf("strtoull %s|%d=%llu %td %d\n", s, base, ull, end - s, errno);
    errno = 0;
    intmax_t im = strtoimax(s, &end, base);
    printf("strtoimax %s|%d=%jd %td %d\n", s, base, im, end - s, errno);
    errno = 0;
    uintmax_t um = strtoumax(s, &end, base);
    printf("strtoumax %s|%d=%ju %td %d\n", s, base, um, end - s, errno);
    errno = 0;
    strtol(s, 0, base);     /* a null end pointer is allowed */
}

/* Targets for every conversion in the table. Being one static record, it keeps its values until
   SCAN resets it. */
static struct {
    int i1, i2, n;
    unsigned u;
    long l;
    long long ll;
    short h;
    signed char hh;
    /* Not a string: %c stores no terminator, so show prints it with a precision of 4 and SCAN
       fills it with dots to mark bytes left unwritten. */
    char c[4];
    char s1[16], s2[16];
    void *p;
} d;

static void show(const char *id, int r)
{
    printf("%s=%d i1=%d i2=%d n=%d u=%u l=%ld ll=%lld h=%d hh=%d c=%.4s s1=%s s2=%s p=%lx\n",
           id, r, d.i1, d.i2, d.n, d.u, d.l, d.ll, d.h, d.hh, d.c, d.s1, d.s2, (unsigned long)d.p);
}

/* The sscanf call is an argument of show, so it has finished writing d before show reads it. The
   "-" in s1 and s2 tells a string that was never stored from one stored empty. */
#define SCAN(id, input, ...)                                \
    do {                                                    \
        memset(&d, 0, sizeof d);                            \
        memset(d.c, '.', sizeof d.c);                       \
        strcpy(d.s1, "-"), strcpy(d.s2, "-");               \
        show(id, sscanf(input, __VA_ARGS__));               \
    } while (0)

/* Cases where C defines the result. */
static void scan(void)
{
    SCAN("d-space-s", "12 ab", "%d %s", &d.i1, d.s1);
    SCAN("d-c", "12ab", "%d%c", &d.i1, d.c);
    /* Input that ends before the first conversion gives EOF (-1), not 0; blanks alone do the same,
       since %d skips them first. A mismatch such as x12 gives 0. */
    SCAN("empty-d", "", "%d", &d.i1);
    SCAN("spaces-only-d", "   ", "%d", &d.i1);
    SCAN("d-negative-plus", "-17 +5", "%d%d", &d.i1, &d.i2);
    SCAN("d-width", "12345", "%2d%d", &d.i1, &d.i2);
    SCAN("d-mismatch", "x12", "%d", &d.i1);
    /* Stops at the literal: i1 is 12, i2 stays 0 and the result is 1. */
    SCAN("literal-mismatch", "12-13", "%d+%d", &d.i1, &d.i2);
    SCAN("literal-ok", "12-13", "%d-%d", &d.i1, &d.i2);
    SCAN("suppressed", "1 2 3", "%*d %d %d", &d.i1, &d.i2);
    /* %i takes the base from the prefix: 31, 15 and 19. */
    SCAN("i-bases", "0x1f 017 19", "%i %i %i", &d.i1, &d.i2, &d.n);
    SCAN("o-x-X", "17 ff FF", "%o %x %X", &d.i1, &d.i2, &d.u);
    SCAN("u-negative", "-1", "%u", &d.u);
    SCAN("hh-h", "300 70000", "%hhd %hd", &d.hh, &d.h);
    SCAN("l-ll", "-9000000000 123456789012", "%ld %lld", &d.l, &d.ll);
    SCAN("j-z", "-5 6", "%jd %zu", &d.ll, &d.l);
    /* n becomes 5, the characters read so far, but the result is 1 because %n is not counted. */
    SCAN("n-count", "ab 12", "ab %d%n", &d.i1, &d.n);
    SCAN("n-not-counted", "7", "%n%d", &d.n, &d.i1);
    /* c ends as "abc." and s1 as "def"; the dot shows that no terminator was written. */
    SCAN("c-width", "abcdef", "%3c%s", d.c, d.s1);
    SCAN("c-space", " x", "%c", d.c);
    SCAN("c-suppressed", "abc", "%*2c%c", d.c);
    SCAN("s-width", "abcdefgh", "%3s%s", d.s1, d.s2);
    SCAN("s-stops-at-space", "ab\tcd", "%s%n", d.s1, &d.n);
    SCAN("s-suppressed", "ab cd", "%*s %s", d.s1);
    SCAN("set", "abc123", "%[a-z]%d", d.s1, &d.i1);
    SCAN("set-inverted", "key=value", "%[^=]=%s", d.s1, d.s2);
    /* A ] directly after [ or [^ belongs to the set, so s1 is "]]" and s2 is "x". */
    SCAN("set-bracket-first", "]]x", "%[]]%s", d.s1, d.s2);
    SCAN("set-inverted-bracket", "ab]c", "%[^]]", d.s1);
    SCAN("set-dash-last", "a-b c", "%[ab-]", d.s1);
    SCAN("set-width", "aaaaa", "%2[a]%s", d.s1, d.s2);
    SCAN("set-none", "123", "%[a-z]", d.s1);
    SCAN("set-suppressed", "abc1", "%*[a-z]%d", &d.i1);
    SCAN("set-empty-input", "", "%[a-z]", d.s1);
    SCAN("percent", "5% 6", "%d%% %d", &d.i1, &d.i2);
    SCAN("percent-mismatch", "5x", "%d%%", &d.i1);
    SCAN("format-space-skips-any", "1\n\t 2", "%d %d", &d.i1, &d.i2);
    SCAN("format-space-matches-none", "12", "%d %d", &d.i1, &d.i2);
    /* Returns 1 rather than EOF, because one conversion succeeded before the input ran out. */
    SCAN("ended-after-one", "5", "%d %d", &d.i1, &d.i2);
    SCAN("x-prefix", "0x1A", "%x", &d.i1);
    SCAN("p", "0x1234", "%p", &d.p);
}

/* The image's own behaviours. */
static __attribute__((unused)) void scan_own(void)
{
    /* C defines no result for several of these formats, such as a set without its ], an unknown
       conversion or a lone % at the end, so main calls scan_own only under the image's stdio.h. */
    SCAN("own-s-keeps-spaces", " ab", "%s %s", d.s1, d.s2);
    SCAN("own-range-digits", "2024-x", "%[0-9]%c", d.s1, d.c);
    SCAN("own-range-reversed", "z-a.", "%[z-a]", d.s1);
    SCAN("own-unterminated-set", "abc", "%[abc", d.s1);
    SCAN("own-unknown-conversion", "5", "%d%k", &d.i1);
    SCAN("own-bare-0x", "0xz", "%x%c", &d.i1, d.c);
    SCAN("own-n-after-s-at-end", "ab", "%s%n", d.s1, &d.n);
    SCAN("own-format-cut", "5", "%d%", &d.i1);
    SCAN("own-c-short-input", "ab", "%3c", d.c);
}

int main(int argc, char **argv)
{
    if (argc > 1 && !strcmp(argv[1], "strto")) {
        /* Arguments are taken in pairs; a last TEXT without a BASE is ignored. */
        for (int i = 2; i + 1 < argc; i += 2)
            strto(argv[i], atoi(argv[i + 1]));
    } else if (argc > 1 && !strcmp(argv[1], "ato")) {
        for (int i = 2; i < argc; i++)
            printf("ato %s=%d %ld %lld\n", argv[i], atoi(argv[i]), atol(argv[i]),
                   atoll(argv[i]));
    } else if (argc > 1 && !strcmp(argv[1], "scan")) {
        scan();
    } else {
#ifdef _TINSEL_STDIO_H
        /* Reached by any other first argument, or none. Without the macro this branch is empty and
           the program prints nothing. */
        scan_own();
        char *end;
        /* n is passed on as the last argument; (unsigned long)-1 is its largest value and prints
           as -1. The long decimal is 2 to the 64th plus 1, too big for 64 bits. */
        static const struct { const char *s; int base; unsigned long n; } p[] = {
            {"  12345", 10, 4}, {"0x1f", 16, 2}, {"0x1f", 16, 3}, {"-77", 8, (unsigned long)-1},
            {"18446744073709551617", 10, (unsigned long)-1}, {"zz", 36, 1}, {"", 10, 5},
        };
        for (unsigned i = 0; i < sizeof p / sizeof *p; i++) {
            unsigned long long v = parse_integer_n(p[i].s, &end, p[i].base, p[i].n);
            printf("parse %s|%d|%ld=%llu %td\n", p[i].s, p[i].base, (long)p[i].n, v,
                   end - p[i].s);
        }
        /* 3.1234567891 has ten decimals, one more than nanoseconds hold. 12.0000005 has seven,
           which fit nanoseconds but not microseconds, so the two parsers face different limits. */
        static const char *const times[] = {"1.5", "2", "3.1234567891", "0.000001x", "7.", ".5",
                                            "x", "12.0000005"};
        for (unsigned i = 0; i < sizeof times / sizeof *times; i++) {
            struct timespec ts;
            struct timeval tv;
            char *e1 = parse_time_ns(times[i], &ts), *e2 = parse_time_us(times[i], &tv);
            printf("time %s=%ld %ld %td %ld %ld %td\n", times[i], ts.tv_sec, ts.tv_nsec,
                   e1 - times[i], tv.tv_sec, tv.tv_usec, e2 - times[i]);
        }
#endif
    }
    return 0;
}
