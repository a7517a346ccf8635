/*
 * Declares time, nanosleep and the nanosecond record that the stat and polling interfaces use.
 */
#ifndef _TINSEL_TIME_H
#define _TINSEL_TIME_H
#include <sys/types.h>

struct timespec {
    time_t tv_sec;
    long tv_nsec;
};

time_t time(time_t *t);
int nanosleep(const struct timespec *req, struct timespec *rem);
#endif
