#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include "env_impl.h"

/* Removes every entry of the name, so that no duplicate from the initial
 * environment comes back. */
int unsetenv(const char *name)
{
    if (!__tinsel_env_name_ok(name))
        return -1;
    if (!environ)
        return 0;
    size_t len = strlen(name);
    char **to = environ;
    for (char **e = environ; *e; e++)
        if (strncmp(*e, name, len) != 0 || (*e)[len] != '=')
            *to++ = *e;
    *to = 0;
    return 0;
}
