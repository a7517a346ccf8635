/*
 * Scans forward for the first byte equal to c, compared as unsigned char.
 */
#include <string.h>

void *memchr(const void *p, int c, size_t n)
{
    const unsigned char *s = p;
    for (; n; n--, s++)
        if (*s == (unsigned char)c)
            return (void *)s;
    return 0;
}
