/*
 * Stores a byte directly when a fully buffered stream has room and no unread input; anything else
 * takes the general write path.
 */
#include "stdio_impl.h"

int fputc(int c, FILE *f)
{
    unsigned char b = (unsigned char)c;
    /* Most bytes only join the output buffer. */
    if (f->mode == _IOFBF && f->out < f->size && !f->in) {
        f->buf[f->out++] = b;
        return b;
    }
    return __tinsel_write_buffered(f, &b, 1) == 1 ? b : EOF;
}

int putc(int c, FILE *f)
{
    return fputc(c, f);
}

int putchar(int c)
{
    return fputc(c, stdout);
}
