/* What the runtime benchmark programs share: reading a count from the
 * command line (without the C library's number parser, which is one of
 * the things measured) and a microsecond clock. */
#include <sys/time.h>

static long parse(const char *s)
{
    long v = 0;
    while (*s)
        v = v * 10 + (*s++ - '0');
    return v;
}

static long now_us(void)
{
    struct timeval t;
    gettimeofday(&t, 0);
    return t.tv_sec * 1000000L + t.tv_usec;
}
