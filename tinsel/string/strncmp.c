/*
 * Compares at most n bytes; equality up to n or a shared terminator gives 0.
 */
#include <string.h>

int strncmp(const char *a, const char *b, size_t n)
{
    for (; n; n--, a++, b++) {
        if (*a != *b)
            return (unsigned char)*a - (unsigned char)*b;
        if (!*a)
            break;
    }
    return 0;
}
