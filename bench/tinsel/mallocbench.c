/* malloc/free pairs with LIVE blocks alive: LIVE random-sized blocks are
 * allocated, then PAIRS times a random one is freed and replaced.  Prints
 * the nanoseconds per pair.  Portable C over write and gettimeofday only,
 * so that every C library builds the same source.
 *
 *     mallocbench LIVE PAIRS */
#include <stdlib.h>
#include <sys/time.h>
#include <unistd.h>

static unsigned long state = 88172645463325252UL;
static unsigned long rnd(void)
{
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

static long parse(const char *s)
{
    long v = 0;
    while (*s)
        v = v * 10 + (*s++ - '0');
    return v;
}

static void put(long v)
{
    char buf[24];
    int i = sizeof buf - 1;
    buf[i] = '\n';
    do {
        buf[--i] = '0' + v % 10;
        v /= 10;
    } while (v);
    write(1, buf + i, sizeof buf - i);
}

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    long live = parse(argv[1]), pairs = parse(argv[2]);
    void **slot = malloc(live * sizeof *slot);
    for (long i = 0; i < live; i++)
        slot[i] = malloc(16 + rnd() % 240);
    struct timeval t0, t1;
    gettimeofday(&t0, 0);
    for (long i = 0; i < pairs; i++) {
        unsigned long r = rnd();
        long s = r % live;
        free(slot[s]);
        slot[s] = malloc(16 + (r >> 32) % 240);
        *(char *)slot[s] = 1;
    }
    gettimeofday(&t1, 0);
    long us = (t1.tv_sec - t0.tv_sec) * 1000000L + (t1.tv_usec - t0.tv_usec);
    put(us * 1000 / pairs);
    return 0;
}
