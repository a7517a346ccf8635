/* The process's snapshot of the links and addresses of its network
   namespace, kept exact by the kernel's change notifications, from which
   interfaces() and ifaddresses() answer without asking the kernel again
   (see snapshot.c). */
#ifndef PORTOLAN_SNAPSHOT_H
#define PORTOLAN_SNAPSHOT_H

#include "portolan.h"

#include <stddef.h>

/* What interfaces() answers: a new list, or NULL with an exception set;
   NULL without one when there is no snapshot the call may use, and the
   caller must ask the kernel itself. */
PyObject *portolan_snapshot_interfaces(void);

enum portolan_snapshot_answer {
    PORTOLAN_SNAPSHOT_UNUSABLE = -2,    /* ask the kernel; no exception is set */
    PORTOLAN_SNAPSHOT_FAILED = -1,      /* an exception is set */
    PORTOLAN_SNAPSHOT_NOT_FOUND = 0,    /* no entry carries that name */
    PORTOLAN_SNAPSHOT_FOUND = 1,        /* *result is a new dict */
};

/* What ifaddresses(wanted) answers, wanted being wanted_length bytes,
   at most IFNAMSIZ - 1. */
enum portolan_snapshot_answer portolan_snapshot_ifaddresses(const char *wanted,
                                                            size_t wanted_length,
                                                            PyObject **result);

#endif
