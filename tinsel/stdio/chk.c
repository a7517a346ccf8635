/* The checked formatting entries that code compiled with fortified
 * headers calls (the image's zlib among it): slen is the real size of the
 * destination, and a larger n would let the output overrun it. */

#include <stdlib.h>
#include "stdio_impl.h"

int __vsnprintf_chk(char *buf, size_t n, int flag, size_t slen, const char *fmt, va_list ap)
{
    (void)flag;
    if (n > slen)
        abort();
    return vsnprintf(buf, n, fmt, ap);
}

int __snprintf_chk(char *buf, size_t n, int flag, size_t slen, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int r = __vsnprintf_chk(buf, n, flag, slen, fmt, ap);
    va_end(ap);
    return r;
}
