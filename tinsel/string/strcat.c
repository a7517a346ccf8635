/*
 * Appends src over dst's terminator; dst must have room for both.
 */
#include <string.h>

char *strcat(char *dst, const char *src)
{
    strcpy(dst + strlen(dst), src);
    return dst;
}
