/* Decimal numbers without range checks: the value wraps. */
#include <stdlib.h>
#include <tinsel.h>

long long atoll(const char *s)
{
    return (long long)parse_integer_n(s, 0, 10, (unsigned long)-1);
}

long atol(const char *s) __attribute__((alias("atoll")));

int atoi(const char *s)
{
    return (int)atoll(s);
}
