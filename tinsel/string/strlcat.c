#include <string.h>

/* Appends within size bytes keeping a terminator; the length dst was
 * found to have (at most size) plus strlen(src). */
size_t strlcat(char *dst, const char *src, size_t size)
{
    size_t have = strnlen(dst, size);
    if (have == size)
        return size + strlen(src);
    return have + strlcpy(dst + have, src, size - have);
}
