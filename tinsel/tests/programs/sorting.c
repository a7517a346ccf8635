/* Sorting, searching and the 48-bit generator.
 *
 *     sorting qsort     arrays of every size 0..300 and a few larger ones,
 *                       of 1-, 4-, 8-, 12- and 24-byte elements, random,
 *                       sorted, reversed and with many equal keys: "bad N"
 *                       lines for any that is not a sorted permutation
 *     sorting bsearch   found positions in a sorted array
 *     sorting rand48    sequences of every generator for chosen seeds */
#pragma GCC diagnostic ignored "-Wnonnull"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static unsigned long seed = 88172645463325252ul;

static unsigned long next(void)
{
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
}

static size_t width;
static long compares;

/* Elements compare by their first byte, then (when there is room) by a
 * 32-bit key at offset 4; the rest of an element rides along. */
static int cmp(const void *a, const void *b)
{
    compares++;
    const unsigned char *x = a, *y = b;
    if (x[0] != y[0])
        return x[0] < y[0] ? -1 : 1;
    if (width >= 8) {
        unsigned kx, ky;
        memcpy(&kx, x + 4, 4);
        memcpy(&ky, y + 4, 4);
        return kx < ky ? -1 : kx > ky;
    }
    return 0;
}

/* Sum of the elements' bytes by position in the element, as a fingerprint
 * of the multiset that sorting must keep. */
static unsigned long print(const unsigned char *p, size_t n)
{
    unsigned long sum = 0;
    for (size_t i = 0; i < n * width; i++)
        sum += (unsigned long)p[i] * (i % width + 1) * 2654435761u;
    return sum;
}

static void check(size_t n, int kind)
{
    unsigned char *a = malloc(n * width + 1);
    for (size_t i = 0; i < n; i++)
        for (size_t j = 0; j < width; j++) {
            unsigned long r = next();
            unsigned char *e = a + i * width;
            e[j] = (unsigned char)r;
            if (j == 0 && kind == 1)
                e[j] = (unsigned char)(i * 255 / (n ? n : 1));
            if (j == 0 && kind == 2)
                e[j] = (unsigned char)(255 - i * 255 / (n ? n : 1));
            if (j == 0 && kind == 3)
                e[j] = (unsigned char)(r % 3);
        }
    a[n * width] = 0x5a;
    unsigned long before = print(a, n);
    compares = 0;
    qsort(a, n, width, cmp);
    int bad = print(a, n) != before || a[n * width] != 0x5a;
    for (size_t i = 1; i < n && !bad; i++)
        bad = cmp(a + (i - 1) * width, a + i * width) > 0;
    if (n < 2 && compares)
        bad = 1;
    if (bad)
        printf("bad %zu %zu %d\n", n, width, kind);
    free(a);
}

static int cmp_int(const void *a, const void *b)
{
    int x = *(const int *)a, y = *(const int *)b;
    return x < y ? -1 : x > y;
}

int main(int argc, char **argv)
{
    if (argc > 1 && !strcmp(argv[1], "qsort")) {
        static const size_t widths[] = {1, 4, 8, 12, 24};
        for (unsigned w = 0; w < 5; w++) {
            width = widths[w];
            for (int kind = 0; kind < 4; kind++) {
                for (size_t n = 0; n <= 300; n++)
                    check(n, kind);
                check(1000, kind);
                check(4099, kind);
            }
        }
        qsort(0, 0, 4, cmp_int);    /* an empty array may have no address */
        printf("done=1\n");
    } else if (argc > 1 && !strcmp(argv[1], "bsearch")) {
        int a[101];
        for (int i = 0; i < 101; i++)
            a[i] = i * 3;
        for (int n = 0; n <= 101; n += 25)
            for (int key = -1; key <= 303; key += 4) {
                int *r = bsearch(&key, a, (size_t)n, sizeof *a, cmp_int);
                printf("bsearch %d %d=%ld\n", n, key, r ? (long)(r - a) : -1L);
            }
        printf("bsearch-empty=%d\n", bsearch(&argc, 0, 0, 4, cmp_int) == 0);
    } else {
        static const long seeds[] = {0, 1, 0x12345678, -1, 0x7fffffff};
        for (int s = 0; s < 5; s++) {
            srand48(seeds[s]);
            for (int i = 0; i < 5; i++)
                printf("seed %ld lrand48 %d=%ld\n", seeds[s], i, lrand48());
            for (int i = 0; i < 5; i++)
                printf("seed %ld mrand48 %d=%ld\n", seeds[s], i, mrand48());
        }
        unsigned short x[3] = {0x1234, 0xabcd, 0xffff}, y[3] = {1, 2, 3};
        for (int i = 0; i < 5; i++)
            printf("nrand48 %d=%ld\njrand48 %d=%ld\n", i, nrand48(x), i, jrand48(y));
        printf("state %hx %hx %hx\n", x[0], x[1], x[2]);
        srand48(0x10002);
        unsigned short v[3] = {7, 8, 9};
        unsigned short *old = seed48(v);
        printf("seed48 old=%hx %hx %hx\n", old[0], old[1], old[2]);
        printf("seed48 next=%ld\n", lrand48());
        old = seed48(v);
        printf("seed48 again=%hx %hx %hx\n", old[0], old[1], old[2]);
    }
    return 0;
}
