/* Comb sort: passes of compare-and-swap at a shrinking gap, the gap
 * divided by 1.3 each pass (9 and 10 become 11, which leaves fewer
 * stragglers), until a pass at gap 1 swaps nothing.  No recursion and no
 * memory beyond the array; equal elements may be reordered. */
#include <stdint.h>
#include <stdlib.h>

typedef uint64_t __attribute__((may_alias, aligned(1))) u64;
typedef uint32_t __attribute__((may_alias, aligned(1))) u32;

static void swap(unsigned char *a, unsigned char *b, size_t size)
{
    for (; size >= 8; size -= 8, a += 8, b += 8) {
        u64 t = *(u64 *)a;
        *(u64 *)a = *(u64 *)b;
        *(u64 *)b = t;
    }
    if (size >= 4) {
        u32 t = *(u32 *)a;
        *(u32 *)a = *(u32 *)b;
        *(u32 *)b = t;
        size -= 4, a += 4, b += 4;
    }
    for (; size; size--, a++, b++) {
        unsigned char t = *a;
        *a = *b;
        *b = t;
    }
}

void qsort(void *base, size_t n, size_t size, int (*cmp)(const void *, const void *))
{
    if (n < 2)
        return;
    unsigned char *a = base;
    size_t gap = n;
    int swapped;
    do {
        gap = gap > SIZE_MAX / 10 ? gap / 13 * 10 : gap * 10 / 13;
        if (gap == 9 || gap == 10)
            gap = 11;
        if (gap == 0)
            gap = 1;
        swapped = 0;
        unsigned char *end = a + (n - gap) * size, *stride = a + gap * size;
        for (unsigned char *p = a, *q = stride; p < end; p += size, q += size)
            if (cmp(p, q) > 0) {
                swap(p, q, size);
                swapped = 1;
            }
    } while (gap > 1 || swapped);
}
