#include <stdint.h>
#include <string.h>

typedef uint64_t __attribute__((may_alias)) word;

#define ONES 0x0101010101010101ull
#define HIGHS 0x8080808080808080ull

/* A word at a time once aligned: an aligned word never straddles a page,
 * so reading the rest of the one holding the terminator is safe.  A word
 * holds a zero byte exactly when (w - ONES) & ~w & HIGHS is non-zero. */
size_t strlen(const char *s)
{
    const char *p = s;
    for (; (uintptr_t)p % 8; p++)
        if (!*p)
            return p - s;
    const word *w = (const word *)p;
    while (!((*w - ONES) & ~*w & HIGHS))
        w++;
    for (p = (const char *)w; *p; p++)
        ;
    return p - s;
}
