/*
 * Remembers the latest match up to and including the terminator, so 0 finds it.
 */
#include <string.h>

char *strrchr(const char *s, int c)
{
    const char *found = 0;
    for (;; s++) {
        if (*s == (char)c)
            found = s;
        if (!*s)
            return (char *)found;
    }
}
