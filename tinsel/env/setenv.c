#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include "env_impl.h"

int setenv(const char *name, const char *value, int overwrite)
{
    if (!__tinsel_env_name_ok(name))
        return -1;
    size_t n = strlen(name), v = value ? strlen(value) : 0;
    char *s = malloc(n + v + 2);
    if (!s)
        return -1;
    memcpy(s, name, n);
    s[n] = '=';
    memcpy(s + n + 1, value ? value : "", v + 1);
    if (__tinsel_env_insert(s, n + 1, overwrite) < 0) {
        free(s);
        return -1;
    }
    return 0;
}
