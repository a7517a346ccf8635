#include <stdint.h>
#include <string.h>

typedef uint64_t __attribute__((may_alias, aligned(1))) word;

/* Forwards when dst is below src, else backwards, so that overlapping
 * bytes are read before they are overwritten; a word at a time while the
 * two are at least a word apart. */
void *memmove(void *dst, const void *src, size_t n)
{
    unsigned char *d = dst;
    const unsigned char *s = src;
    if (d == s)
        return dst;
    if (d < s) {
        if ((size_t)(s - d) >= 8)
            for (; n >= 8; n -= 8, d += 8, s += 8)
                *(word *)d = *(const word *)s;
        while (n--)
            *d++ = *s++;
    } else {
        if ((size_t)(d - s) >= 8)
            for (; n >= 8; n -= 8)
                *(word *)(d + n - 8) = *(const word *)(s + n - 8);
        while (n--)
            d[n] = s[n];
    }
    return dst;
}
