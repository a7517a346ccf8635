#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include "env_impl.h"

/* A copy of s replaces the entry of the same name: the names must match
 * up to and including the first '=', so "A=1" leaves "AB=2" alone. */
int putenv(char *s)
{
    const char *eq = s ? strchr(s, '=') : 0;
    if (!eq) {
        errno = EINVAL;
        return -1;
    }
    char *copy = strdup(s);
    if (!copy)
        return -1;
    if (__tinsel_env_insert(copy, (size_t)(eq - s) + 1, 1) < 0) {
        free(copy);
        return -1;
    }
    return 0;
}
