#include <string.h>

/* Copies up to and including the first c; the byte after it in dst, or
 * null when c was not among the n bytes. */
void *memccpy(void *dst, const void *src, int c, size_t n)
{
    unsigned char *d = dst;
    const unsigned char *s = src;
    for (; n; n--) {
        if ((*d++ = *s++) == (unsigned char)c)
            return d;
    }
    return 0;
}
