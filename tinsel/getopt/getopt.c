/* Short options: no messages, no permutation; the scan stops at the
 * first argument that is not an option. */
#include <string.h>
#include <unistd.h>
#include "getopt_impl.h"

char *optarg;
int optind = 1, opterr = 1, optopt;

const char *__tinsel_getopt_next(struct __tinsel_getopt *st, int argc, char *const argv[],
                                 const char *optstring)
{
    if (argv != st->argv || optstring != st->optstring || optind <= 0 || optind > argc) {
        st->argv = argv;
        st->optstring = optstring;
        optind = 1;
        st->pos = 0;
    }
    if (st->pos)
        return st->pos;
    if (optind >= argc)
        return 0;
    const char *arg = argv[optind];
    if (!arg || arg[0] != '-' || !arg[1])
        return 0;
    if (arg[1] == '-' && !arg[2]) {
        optind++;
        return 0;
    }
    return arg;
}

static void step_over(struct __tinsel_getopt *st)
{
    optind++;
    st->pos = 0;
}

int __tinsel_getopt_short(struct __tinsel_getopt *st, int argc, char *const argv[],
                          const char *optstring)
{
    if (!st->pos)
        st->pos = argv[optind] + 1;
    int c = (unsigned char)*st->pos++;
    const char *spec = c == ':' ? 0 : strchr(optstring, c);
    if (!spec) {
        optopt = c;
        if (!*st->pos)
            step_over(st);
        return '?';
    }
    if (spec[1] != ':') {
        if (!*st->pos)
            step_over(st);
        return c;
    }
    if (*st->pos) {
        optarg = (char *)st->pos;
        step_over(st);
    } else if (optind + 1 < argc) {
        optarg = argv[optind + 1];
        optind += 2;
        st->pos = 0;
    } else {
        step_over(st);
        optopt = c;
        return optstring[0] == ':' ? ':' : '?';
    }
    return c;
}

int getopt(int argc, char *const argv[], const char *optstring)
{
    static struct __tinsel_getopt st;
    if (!__tinsel_getopt_next(&st, argc, argv, optstring))
        return -1;
    return __tinsel_getopt_short(&st, argc, argv, optstring);
}
