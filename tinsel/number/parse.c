#include <stdint.h>
#include <tinsel.h>
#include "../ctype/ctype_impl.h"
#include "number_impl.h"

static int digit_value(unsigned char c)
{
    if ((unsigned)c - '0' < 10)
        return c - '0';
    c |= 0x20;
    if ((unsigned)c - 'a' < 26)
        return c - 'a' + 10;
    return 99;
}

/* Spaces, a sign, the base's prefix, digits.  A prefix counts as taken
 * even without digits after it ("0x" ends after the x; in base 0 a lone
 * "0" is the octal prefix and ends after itself). */
void __tinsel_parse_number(const char *s, int base, size_t n, struct __tinsel_number *out)
{
    const unsigned char *p = (const unsigned char *)s, *lim;
    const unsigned char *taken = p;
    while (n && (__tinsel_class(*p) & C_SPACE))
        p++, n--;
    uintptr_t room = UINTPTR_MAX - (uintptr_t)p;
    lim = p + (n < room ? n : room);
    out->negative = 0;
    if (p < lim && (*p == '+' || *p == '-'))
        out->negative = *p++ == '-';
    int hex = lim - p >= 2 && p[0] == '0' && (p[1] | 0x20) == 'x';
    if ((base == 0 || base == 16) && hex) {
        base = 16;
        p += 2;
        taken = p;
    } else if (base == 0 && p < lim && *p == '0') {
        base = 8;
        taken = ++p;
    } else if (base == 0) {
        base = 10;
    }
    unsigned long long v = 0;
    int over = 0, d;
    for (; p < lim && (d = digit_value(*p)) < base; p++) {
        unsigned long long next = v * (unsigned)base + (unsigned)d;
        if (v > (~0ull - (unsigned)d) / (unsigned)base)
            over = 1;
        v = next;
        taken = p + 1;
    }
    out->magnitude = v;
    out->overflow = over;
    out->end = taken == (const unsigned char *)s ? s : (const char *)taken;
}

unsigned long long parse_integer_n(const char *s, char **end, int base, unsigned long n)
{
    struct __tinsel_number num;
    __tinsel_parse_number(s, base, n, &num);
    if (end)
        *end = (char *)num.end;
    return num.negative ? -num.magnitude : num.magnitude;
}
