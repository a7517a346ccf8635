#include <string.h>

/* The first occurrence of needle in hay.  The second needle byte is
 * compared first; when the first two needle bytes are equal and the
 * second does not match, no match can start one byte later either, so
 * the search moves on by two. */
void *memmem(const void *hay, size_t hlen, const void *needle, size_t nlen)
{
    const unsigned char *h = hay, *n = needle;
    if (nlen == 0)
        return (void *)hay;
    if (nlen > hlen)
        return 0;
    if (nlen == 1)
        return memchr(hay, n[0], hlen);
    size_t skip = n[0] == n[1] ? 2 : 1;
    const unsigned char *last = h + (hlen - nlen);
    while (h <= last) {
        if (h[1] != n[1]) {
            h += skip;
            continue;
        }
        if (h[0] == n[0] && memcmp(h + 2, n + 2, nlen - 2) == 0)
            return (void *)h;
        h++;
    }
    return 0;
}
