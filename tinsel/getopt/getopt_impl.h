/* What getopt and getopt_long share: each keeps its own scanning state. */
#ifndef _TINSEL_GETOPT_IMPL_H
#define _TINSEL_GETOPT_IMPL_H

struct __tinsel_getopt {
    char *const *argv;        /* the vector and option string of the */
    const char *optstring;    /* previous call, to notice a new scan */
    const char *pos;          /* next option character, or null */
};

/* Starts over when the vector or option string changed or optind is out
 * of range; then the current argument, or null when options have ended
 * (which "--" also does, stepping over it). */
const char *__tinsel_getopt_next(struct __tinsel_getopt *st, int argc, char *const argv[],
                                 const char *optstring);
/* The next short option of the current argument. */
int __tinsel_getopt_short(struct __tinsel_getopt *st, int argc, char *const argv[],
                          const char *optstring);
#endif
