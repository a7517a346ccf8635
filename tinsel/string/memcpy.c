/*
 * Copies non-overlapping memory in 32-byte blocks, then 8-byte words, then single bytes: 45 bytes
 * take one block, one word and five bytes.
 */
#include <stdint.h>
#include <string.h>

/* These attributes permit word access to objects of other types at any address. */
typedef uint64_t __attribute__((may_alias, aligned(1))) word;

/* Word at a time: copying is the image's hottest loop (streams, zlib). */
void *memcpy(void *dst, const void *src, size_t n)
{
    unsigned char *d = dst;
    const unsigned char *s = src;
    for (; n >= 32; n -= 32, d += 32, s += 32) {
        word a = ((const word *)s)[0], b = ((const word *)s)[1];
        word c = ((const word *)s)[2], e = ((const word *)s)[3];
        ((word *)d)[0] = a;
        ((word *)d)[1] = b;
        ((word *)d)[2] = c;
        ((word *)d)[3] = e;
    }
    for (; n >= 8; n -= 8, d += 8, s += 8)
        *(word *)d = *(const word *)s;
    while (n--)
        *d++ = *s++;
    return dst;
}
