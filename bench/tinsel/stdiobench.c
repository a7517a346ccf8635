/* The stream layer and the formatter, the same source for every C
 * library; prints the time per operation in tenths of a nanosecond,
 * timed with gettimeofday over the whole loop.
 *
 *     stdiobench snprintf COUNT    one mixed format into a local buffer
 *     stdiobench fprintf COUNT     the same format to /dev/null
 *     stdiobench fwrite MB RECORD  MB megabytes to /dev/null in RECORD-byte
 *                                  records (per record) */
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include "timing.h"

/* Arguments the compiler cannot see through. */
static volatile const char *name = "sensor";
static volatile int value = -1234567;
static volatile unsigned count = 42;
static volatile unsigned mask = 0xbeef;
static volatile long big = 1234567890L;
static volatile char mark = 'z';

#define FORMAT "%s: %d (%5u) mask %#x %-8s|%c %ld\n"
#define ARGS (const char *)name, value, count, mask, "left", mark, big

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    long n = parse(argv[2]), total = 0, ops = n;
    long t0 = now_us();
    if (!strcmp(argv[1], "snprintf")) {
        char buf[128];
        for (long i = 0; i < n; i++)
            total += snprintf(buf, sizeof buf, FORMAT, ARGS);
    } else if (!strcmp(argv[1], "fprintf")) {
        FILE *f = fopen("/dev/null", "w");
        for (long i = 0; i < n; i++)
            total += fprintf(f, FORMAT, ARGS);
        fclose(f);
    } else if (!strcmp(argv[1], "fwrite") && argc == 4) {
        long record = parse(argv[3]);
        char data[256];
        memset(data, 'r', sizeof data);
        ops = n * 1000000 / record;
        FILE *f = fopen("/dev/null", "w");
        for (long i = 0; i < ops; i++)
            total += (long)fwrite(data, 1, (size_t)record, f);
        fclose(f);
    } else {
        return 2;
    }
    long us = now_us() - t0;
    if (total <= 0)
        return 1;
    printf("%ld\n", us * 10000 / ops);
    return 0;
}
