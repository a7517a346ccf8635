/*
 * Scans backwards from the end, so the last match is found first.
 */
#include <string.h>

void *memrchr(const void *p, int c, size_t n)
{
    const unsigned char *s = p;
    while (n--)
        if (s[n] == (unsigned char)c)
            return (void *)(s + n);
    return 0;
}
