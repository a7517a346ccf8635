/* Seconds with a fraction ("2.5") into a seconds-and-fraction record. */
#include <sys/time.h>
#include <time.h>
#include <tinsel.h>

/* Whole seconds into out[0], then up to places fraction digits scaled to
 * units of 10^-places into out[1]; further digits are skipped.  The
 * position after the last digit. */
static char *parse(const char *s, long out[2], int places)
{
    unsigned long sec = 0, frac = 0;
    for (; (unsigned)(*s - '0') < 10; s++)
        sec = sec * 10 + (unsigned long)(*s - '0');
    const char *end = s;
    if (*s == '.') {
        for (s++; (unsigned)(*s - '0') < 10; end = ++s)
            if (places > 0) {
                frac = frac * 10 + (unsigned long)(*s - '0');
                places--;
            }
    }
    while (places-- > 0)
        frac *= 10;
    out[0] = (long)sec;
    out[1] = (long)frac;
    return (char *)end;
}

char *parse_time_ns(const char *s, struct timespec *out)
{
    long v[2];
    char *end = parse(s, v, 9);
    out->tv_sec = v[0];
    out->tv_nsec = v[1];
    return end;
}

char *parse_time_us(const char *s, struct timeval *out)
{
    long v[2];
    char *end = parse(s, v, 6);
    out->tv_sec = v[0];
    out->tv_usec = v[1];
    return end;
}
