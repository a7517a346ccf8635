/* malloc/free pairs with LIVE blocks alive: LIVE random-sized blocks are
 * allocated, then PAIRS times a random one is freed and replaced.  Sizes
 * are 16 B to 4 KiB, or with LARGE given, one in 32 from 4 KiB to LARGE
 * KiB.  A byte in every 4 KiB of each block and its last byte are
 * written, as a program would use its memory.  Prints the
 * nanoseconds per pair and the peak resident memory in KiB (the kernel's
 * high-water mark of this program, which unlike the parent's view of its
 * child does not count the memory of the process it was started from).
 * Portable C over open, read, write and gettimeofday only, so that every
 * C library builds the same source.
 *
 *     mallocbench LIVE PAIRS [LARGE] */
#include <fcntl.h>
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

/* The number after the blanks at s. */
static long parse_kib(const char *s)
{
    long v = 0;
    while (*s == ' ' || *s == '	')
        s++;
    for (; *s >= '0' && *s <= '9'; s++)
        v = v * 10 + (*s - '0');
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

/* The VmHWM line of /proc/self/status, in KiB; 0 if it is missing. */
static long peak_kib(void)
{
    static const char key[] = "\nVmHWM:";
    static char buf[8192] = "\n";
    int fd = open("/proc/self/status", O_RDONLY);
    long got = 1, n;
    while (fd >= 0 && got < (long)sizeof buf - 1 && (n = read(fd, buf + got, sizeof buf - 1 - got)) > 0)
        got += n;
    if (fd >= 0)
        close(fd);
    buf[got] = 0;
    for (char *p = buf; *p; p++) {
        int k = 0;
        while (key[k] != 0 && p[k] == key[k])
            k++;
        if (key[k] == 0)
            return parse_kib(p + k);
    }
    return 0;
}

static unsigned long large;

static unsigned long size(unsigned long r)
{
    if (large != 0 && r % 32 == 0)
        return 4096 + (r >> 5) % (large * 1024 - 4096 + 1);
    return 16 + (r >> 5) % (4096 - 16 + 1);
}

static void *fill(unsigned long n)
{
    char *p = malloc(n);
    for (unsigned long i = 0; i < n; i += 4096)
        p[i] = 1;
    p[n - 1] = 1;
    return p;
}

int main(int argc, char **argv)
{
    if (argc != 3 && argc != 4)
        return 2;
    long live = parse(argv[1]), pairs = parse(argv[2]);
    large = argc == 4 ? parse(argv[3]) : 0;
    void **slot = malloc(live * sizeof *slot);
    for (long i = 0; i < live; i++)
        slot[i] = fill(size(rnd()));
    struct timeval t0, t1;
    gettimeofday(&t0, 0);
    for (long i = 0; i < pairs; i++) {
        unsigned long r = rnd();
        long s = r % live;
        free(slot[s]);
        slot[s] = fill(size(r >> 20));
    }
    gettimeofday(&t1, 0);
    long us = (t1.tv_sec - t0.tv_sec) * 1000000L + (t1.tv_usec - t0.tv_usec);
    put(us * 1000 / pairs);
    put(peak_kib());
    return 0;
}
