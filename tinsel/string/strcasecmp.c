/*
 * Compares strings without regard to case by folding both sides with toupper; the unbounded form
 * passes the largest size_t as its limit.
 */
#include <ctype.h>
#include <strings.h>

int strcasecmp(const char *a, const char *b)
{
    return strncasecmp(a, b, (size_t)-1);
}

int strncasecmp(const char *a, const char *b, size_t n)
{
    for (; n; n--, a++, b++) {
        int x = toupper((unsigned char)*a), y = toupper((unsigned char)*b);
        if (x != y || !x)
            return x - y;
    }
    return 0;
}
