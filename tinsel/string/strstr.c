/*
 * Measures both strings and leaves the search to memmem; an empty n matches at h.
 */
#include <string.h>

char *strstr(const char *h, const char *n)
{
    return memmem(h, strlen(h), n, strlen(n));
}
