#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include "env_impl.h"

/* The array this library allocated for environ, and its room in
 * pointers; a program that points environ elsewhere takes it out of use. */
static char **owned;
static size_t capacity;

int __tinsel_env_name_ok(const char *name)
{
    if (!name || !*name || strchr(name, '=')) {
        errno = EINVAL;
        return 0;
    }
    return 1;
}

int __tinsel_env_insert(char *s, size_t k, int overwrite)
{
    size_t count = 0;
    if (environ)
        for (; environ[count]; count++)
            if (strncmp(environ[count], s, k) == 0) {
                if (overwrite)
                    environ[count] = s;
                else
                    free(s);
                return 0;
            }
    if (owned && owned != environ) {
        free(owned);
        owned = 0;
        capacity = 0;
    }
    if (!owned || count + 2 > capacity) {
        size_t room = owned ? capacity * 2 : count + 32;
        char **grown = owned ? realloc(owned, room * sizeof *grown)
                             : malloc(room * sizeof *grown);
        if (!grown)
            return -1;
        if (!owned && count)
            memcpy(grown, environ, count * sizeof *grown);
        owned = environ = grown;
        capacity = room;
    }
    environ[count] = s;
    environ[count + 1] = 0;
    return 0;
}
