#include <string.h>

/* strcpy returning the terminator's place in dst. */
char *stpcpy(char *dst, const char *src)
{
    while ((*dst = *src++))
        dst++;
    return dst;
}
