#ifndef _TINSEL_GETOPT_H
#define _TINSEL_GETOPT_H
#include <unistd.h>

#define no_argument 0
#define required_argument 1
#define optional_argument 2

struct option {
    const char *name;
    int has_arg;
    int *flag;
    int val;
};

/* Long options are "--name", "--name=value" or "--name value"; names
 * must match exactly. */
int getopt_long(int argc, char *const argv[], const char *optstring,
                const struct option *longopts, int *longindex);
#endif
