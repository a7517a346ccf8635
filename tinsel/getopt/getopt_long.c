/* Long options by exact name, short ones as getopt parses them. */
#include <getopt.h>
#include <string.h>
#include "getopt_impl.h"

static int long_option(int argc, char *const argv[], const char *name,
                       const struct option *longopts, int *longindex)
{
    optind++;
    const char *eq = strchr(name, '=');
    size_t len = eq ? (size_t)(eq - name) : strlen(name);
    const struct option *o = longopts;
    for (; o && o->name; o++)
        if (strncmp(o->name, name, len) == 0 && !o->name[len])
            break;
    if (!o || !o->name) {
        optopt = 0;
        return '?';
    }
    if (eq) {
        if (o->has_arg == no_argument) {
            optopt = o->val;
            return '?';
        }
        optarg = (char *)eq + 1;
    } else if (o->has_arg == required_argument) {
        if (optind >= argc) {
            optopt = o->val;
            return '?';
        }
        optarg = argv[optind++];
    } else if (o->has_arg == optional_argument) {
        optarg = 0;
    }
    if (longindex)
        *longindex = (int)(o - longopts);
    if (o->flag) {
        *o->flag = o->val;
        return 0;
    }
    return o->val;
}

int getopt_long(int argc, char *const argv[], const char *optstring,
                const struct option *longopts, int *longindex)
{
    static struct __tinsel_getopt st;
    const char *arg = __tinsel_getopt_next(&st, argc, argv, optstring);
    if (!arg)
        return -1;
    if (arg == argv[optind] && arg[1] == '-')
        return long_option(argc, argv, arg + 2, longopts, longindex);
    return __tinsel_getopt_short(&st, argc, argv, optstring);
}
