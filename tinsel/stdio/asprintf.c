/*
 * Formats twice: a first pass only measures, then the text goes into a heap block of that length
 * plus the terminator.
 */
#include <stdlib.h>
#include "stdio_impl.h"

int vasprintf(char **p, const char *fmt, va_list ap)
{
    va_list again;
    /* The measuring pass uses ap up. */
    va_copy(again, ap);
    int len = vsnprintf(0, 0, fmt, ap);
    *p = len < 0 ? 0 : malloc((size_t)len + 1);
    if (*p)
        vsnprintf(*p, (size_t)len + 1, fmt, again);
    va_end(again);
    return *p ? len : -1;
}

int asprintf(char **p, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int r = vasprintf(p, fmt, ap);
    va_end(ap);
    return r;
}
