#include <stdint.h>
#include <string.h>

typedef uint64_t __attribute__((may_alias, aligned(1))) word;

/* Word at a time: clearing buffers is one of the image's hot loops. */
void *memset(void *p, int c, size_t n)
{
    unsigned char *d = p;
    word w = (unsigned char)c * 0x0101010101010101ull;
    for (; n >= 32; n -= 32, d += 32) {
        ((word *)d)[0] = w;
        ((word *)d)[1] = w;
        ((word *)d)[2] = w;
        ((word *)d)[3] = w;
    }
    for (; n >= 8; n -= 8, d += 8)
        *(word *)d = w;
    while (n--)
        *d++ = (unsigned char)c;
    return p;
}
