/*
 * Zeroes n bytes by handing the work to memset.
 */
#include <string.h>

void bzero(void *s, size_t n)
{
    memset(s, 0, n);
}
