#include <errno.h>
#include <limits.h>
#include "stdio_impl.h"

#define PIECE 32768

/* A full local buffer goes to the stream, which applies its buffering
 * mode; once the stream takes less than it was given, the rest is only
 * counted. */
static int spill_to_stream(struct __tinsel_sink *s, size_t len)
{
    size_t n = __tinsel_write_buffered(s->stream, (const unsigned char *)s->buf, len);
    s->written += n;
    return n == len ? 0 : -1;
}

/* Output of any length is written whole, in pieces of the local buffer;
 * the result is the number of bytes the stream accepted, or -1 with
 * EOVERFLOW where that number does not fit an int. */
int vfprintf(FILE *f, const char *fmt, va_list ap)
{
    char buf[PIECE];
    struct __tinsel_sink s = {.buf = buf, .cap = sizeof buf, .spill = spill_to_stream, .stream = f};
    size_t len = __tinsel_format(&s, fmt, ap);
    if (s.spill && s.pos) {
        size_t tail = s.pos < s.cap ? s.pos : s.cap;
        s.written += __tinsel_write_buffered(f, (const unsigned char *)buf, tail);
    }
    if (len > INT_MAX || s.written > INT_MAX) {
        errno = EOVERFLOW;
        return -1;
    }
    return (int)s.written;
}

int fprintf(FILE *f, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int r = vfprintf(f, fmt, ap);
    va_end(ap);
    return r;
}

int vprintf(const char *fmt, va_list ap)
{
    return vfprintf(stdout, fmt, ap);
}

int printf(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int r = vfprintf(stdout, fmt, ap);
    va_end(ap);
    return r;
}
