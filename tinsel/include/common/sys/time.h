/*
 * Declares the microsecond-based clock, interval timer and file time calls, built on struct
 * timeval, where tv_usec stays below 1000000.
 */
#ifndef _TINSEL_SYS_TIME_H
#define _TINSEL_SYS_TIME_H
#include <sys/types.h>
#include <time.h>

struct timeval {
    time_t tv_sec;
    suseconds_t tv_usec;
};
struct timezone {
    int tz_minuteswest;
    int tz_dsttime;
};
struct itimerval {
    /* The reload value after each expiry; zero makes the timer fire once. */
    struct timeval it_interval;
    /* Time left until the next expiry; setting it to zero disarms the timer. */
    struct timeval it_value;
};
#define ITIMER_REAL 0
#define ITIMER_VIRTUAL 1
#define ITIMER_PROF 2

int gettimeofday(struct timeval *tv, struct timezone *tz);
int settimeofday(const struct timeval *tv, const struct timezone *tz);
int setitimer(int which, const struct itimerval *value, struct itimerval *old);
int getitimer(int which, struct itimerval *value);
int utimes(const char *path, const struct timeval times[2]);
int futimesat(int dirfd, const char *path, const struct timeval times[2]);
#endif
