/* The strto* family: the shared parser with C's range rules.  long, long
 * long and intmax_t are all 64 bits here, so each pair is one function
 * under two names. */
#include <errno.h>
#include <inttypes.h>
#include <limits.h>
#include <stdlib.h>
#include "number_impl.h"

long long strtoll(const char *s, char **end, int base)
{
    struct __tinsel_number num;
    __tinsel_parse_number(s, base, (size_t)-1, &num);
    if (end)
        *end = (char *)num.end;
    unsigned long long limit = num.negative ? -(unsigned long long)LLONG_MIN : LLONG_MAX;
    if (num.overflow || num.magnitude > limit) {
        errno = ERANGE;
        return num.negative ? LLONG_MIN : LLONG_MAX;
    }
    return num.negative ? (long long)-num.magnitude : (long long)num.magnitude;
}

/* A '-' negates the value in the unsigned type, as C says. */
unsigned long long strtoull(const char *s, char **end, int base)
{
    struct __tinsel_number num;
    __tinsel_parse_number(s, base, (size_t)-1, &num);
    if (end)
        *end = (char *)num.end;
    if (num.overflow) {
        errno = ERANGE;
        return ULLONG_MAX;
    }
    return num.negative ? -num.magnitude : num.magnitude;
}

long strtol(const char *s, char **end, int base) __attribute__((alias("strtoll")));
intmax_t strtoimax(const char *s, char **end, int base) __attribute__((alias("strtoll")));
unsigned long strtoul(const char *s, char **end, int base) __attribute__((alias("strtoull")));
uintmax_t strtoumax(const char *s, char **end, int base) __attribute__((alias("strtoull")));
