/*
 * Copies through the terminator, which the loop stores before it stops.
 */
#include <string.h>

char *strcpy(char *dst, const char *src)
{
    char *d = dst;
    while ((*d++ = *src++))
        ;
    return dst;
}
