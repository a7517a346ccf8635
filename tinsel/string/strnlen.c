/*
 * Tests the limit before reading, so s needs no terminator within n.
 */
#include <string.h>

size_t strnlen(const char *s, size_t n)
{
    size_t i = 0;
    while (i < n && s[i])
        i++;
    return i;
}
