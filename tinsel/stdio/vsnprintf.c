#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include "stdio_impl.h"

/* The length of the whole output, stored or not; -1 with EOVERFLOW where
 * that length does not fit the int result.  What fits is terminated. */
int vsnprintf(char *buf, size_t n, const char *fmt, va_list ap)
{
    struct __tinsel_sink s = {.buf = buf, .cap = n};
    size_t len = __tinsel_format(&s, fmt, ap);
    if (n)
        buf[s.pos < n ? s.pos : n - 1] = 0;
    if (len > INT_MAX) {
        errno = EOVERFLOW;
        return -1;
    }
    return (int)len;
}

int snprintf(char *buf, size_t n, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int r = vsnprintf(buf, n, fmt, ap);
    va_end(ap);
    return r;
}

int vsprintf(char *buf, const char *fmt, va_list ap)
{
    return vsnprintf(buf, SIZE_MAX, fmt, ap);
}

int sprintf(char *buf, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int r = vsnprintf(buf, SIZE_MAX, fmt, ap);
    va_end(ap);
    return r;
}
