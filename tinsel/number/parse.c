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
    const unsigned char *p = (const unsigned char *)s, *taken = p;
    for (; n && (__tinsel_class(*p) & C_SPACE); n--)
        p++;
    out->negative = 0;
    if (n && (*p == '+' || *p == '-')) {
        out->negative = *p++ == '-';
        n--;
    }
    int hex = n >= 2 && p[0] == '0' && (p[1] | 0x20) == 'x';
    if ((base == 0 || base == 16) && hex) {
        base = 16;
        taken = p += 2;
        n -= 2;
    } else if (base == 0 && n && *p == '0') {
        base = 8;
        taken = ++p;
        n--;
    } else if (base == 0) {
        base = 10;
    }
    unsigned long long v = 0;
    int over = 0, d;
    for (; n && (d = digit_value(*p)) < base; n--) {
        over |= __builtin_mul_overflow(v, (unsigned)base, &v);
        over |= __builtin_add_overflow(v, (unsigned)d, &v);
        taken = ++p;
    }
    out->magnitude = v;
    out->overflow = over;
    out->end = (const char *)taken;
}

unsigned long long parse_integer_n(const char *s, char **end, int base, unsigned long n)
{
    struct __tinsel_number num;
    __tinsel_parse_number(s, base, n, &num);
    if (end)
        *end = (char *)num.end;
    return num.negative ? -num.magnitude : num.magnitude;
}
