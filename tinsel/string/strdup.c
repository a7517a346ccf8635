#include <stdlib.h>
#include <string.h>

char *strdup(const char *s)
{
    return strndup(s, (size_t)-1);
}

/* The first strnlen(s, n) bytes, terminated; null if out of memory. */
char *strndup(const char *s, size_t n)
{
    size_t len = strnlen(s, n);
    char *p = malloc(len + 1);
    if (p) {
        memcpy(p, s, len);
        p[len] = 0;
    }
    return p;
}
