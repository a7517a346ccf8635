#include "stdio_impl.h"

/* Pushed-back bytes go in front of the buffered input, never in front of
 * the buffer area: before the first read there is no room. */
int ungetc(int c, FILE *f)
{
    if (c == EOF)
        return EOF;
    if (f->out && __tinsel_flush(f) < 0)
        return EOF;
    if (f->data <= f->buf)
        return EOF;
    *--f->data = (unsigned char)c;
    f->in++;
    f->eof = 0;
    return (unsigned char)c;
}
