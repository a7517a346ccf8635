/*
 * Declares the calls for scheduling priority and resource usage; which or who selects the process,
 * group, user or children concerned.
 */
#ifndef _TINSEL_SYS_RESOURCE_H
#define _TINSEL_SYS_RESOURCE_H
#include <sys/time.h>

#define PRIO_PROCESS 0
#define PRIO_PGRP 1
#define PRIO_USER 2
#define RUSAGE_SELF 0
#define RUSAGE_CHILDREN (-1)

struct rusage {
    struct timeval ru_utime;
    struct timeval ru_stime;
    /* On Linux ru_maxrss is in kilobytes, and several neighbouring fields are left at zero. */
    long ru_maxrss, ru_ixrss, ru_idrss, ru_isrss, ru_minflt, ru_majflt, ru_nswap;
    long ru_inblock, ru_oublock, ru_msgsnd, ru_msgrcv, ru_nsignals, ru_nvcsw, ru_nivcsw;
};

/* The nice value (-20..19), or -1 with errno set. */
int getpriority(int which, id_t who);
int setpriority(int which, id_t who, int prio);
int getrusage(int who, struct rusage *usage);
#endif
