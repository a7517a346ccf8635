/* Memory and string routines, number parsing and sorting, the same source
 * for every C library; prints the time per operation in tenths of a
 * nanosecond, timed with gettimeofday over the whole loop.
 *
 *     stringbench memcpy SIZE     copies of SIZE bytes (about 1 GiB in all)
 *     stringbench memset SIZE     fills of SIZE bytes (the same amount)
 *     stringbench strlen SIZE     strlen of a SIZE - 1 byte string
 *     stringbench strtoul COUNT   strtoul of a few decimal and hex numbers
 *     stringbench qsort COUNT     one sort of COUNT random ints (per int) */
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include "timing.h"

#define TOTAL (1L << 30)

/* Keeps the compiler from assuming anything about memory across it. */
#define BARRIER() __asm__ volatile("" ::: "memory")

static int cmp_int(const void *a, const void *b)
{
    int x = *(const int *)a, y = *(const int *)b;
    return x < y ? -1 : x > y;
}

static const char *const numbers[] = {"1234567890", "42", "0x7fffabcd", "  18446744073709551615",
                                      "-99", "0777"};

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    long n = parse(argv[2]), ops = 0, total = 0;
    /* Two buffers a page apart, offset within it so that neither is
     * aligned better than the other C libraries would find it. */
    unsigned char *mem = malloc(2 * (size_t)n + 8192 + 64);
    if (!mem)
        return 1;
    memset(mem, 'x', 2 * (size_t)n + 8192 + 64);
    unsigned char *a = mem + 16, *b = mem + n + 4096 + 16;
    long t0 = now_us();
    if (!strcmp(argv[1], "memcpy")) {
        ops = TOTAL / n;
        for (long i = 0; i < ops; i++) {
            memcpy(a, b, (size_t)n);
            BARRIER();
        }
        total = a[n - 1];
    } else if (!strcmp(argv[1], "memset")) {
        ops = TOTAL / n;
        for (long i = 0; i < ops; i++) {
            memset(a, (int)i, (size_t)n);
            BARRIER();
        }
        total = a[0] + 1;
    } else if (!strcmp(argv[1], "strlen")) {
        ops = TOTAL / n;
        a[n - 1] = 0;
        for (long i = 0; i < ops; i++) {
            total += (long)strlen((char *)a);
            BARRIER();
        }
    } else if (!strcmp(argv[1], "strtoul")) {
        ops = n;
        for (long i = 0; i < ops; i++) {
            total += (long)strtoul(numbers[i % 6], 0, 0);
            BARRIER();
        }
        total |= 1;
    } else if (!strcmp(argv[1], "qsort")) {
        int *v = malloc((size_t)n * sizeof *v);
        unsigned long x = 88172645463325252ul;
        for (long i = 0; i < n; i++) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            v[i] = (int)x;
        }
        t0 = now_us();
        qsort(v, (size_t)n, sizeof *v, cmp_int);
        ops = n;
        total = 1;
        for (long i = 1; i < n; i++)
            if (v[i - 1] > v[i])
                total = 0;
    } else {
        return 2;
    }
    long us = now_us() - t0;
    if (total == 0)
        return 1;
    printf("%ld\n", us * 10000 / ops);
    return 0;
}
