#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* The value in the first entry that starts with name and '='. */
char *getenv(const char *name)
{
    if (!environ || !name)
        return 0;
    size_t len = strlen(name);
    for (char **e = environ; *e; e++)
        if (strncmp(*e, name, len) == 0 && (*e)[len] == '=')
            return *e + len + 1;
    return 0;
}
