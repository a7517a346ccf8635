/*
 * Tests for c before the terminator, so searching for 0 finds the terminator.
 */
#include <string.h>

char *strchr(const char *s, int c)
{
    for (;; s++) {
        if (*s == (char)c)
            return (char *)s;
        if (!*s)
            return 0;
    }
}
