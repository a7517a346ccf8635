/*
 * Serves buffered input first, then the descriptor, until the count is met, input ends or a read
 * fails. Pending output is flushed beforehand, because input and output share the buffer area.
 */
#include <string.h>
#include <unistd.h>
#include "stdio_impl.h"

size_t __tinsel_read(FILE *f, unsigned char *dst, size_t count)
{
    size_t got = 0;
    if (f->out && __tinsel_flush(f) < 0)
        return 0;
    while (got < count) {
        size_t want = count - got;
        if (f->in) {
            size_t n = want < f->in ? want : f->in;
            memcpy(dst + got, f->data, n);
            f->data += n;
            f->in -= (unsigned int)n;
            got += n;
            continue;
        }
        /* Requests of at least the buffer's size go straight into dst, which saves a copy. */
        int fill = want < f->size;
        ssize_t r = fill ? read(f->fd, f->buf + PUSHBACK, f->size)
                         : read(f->fd, dst + got, want);
        if (r < 0) {
            if (__tinsel_transient())
                continue;
            f->error = 1;
            break;
        }
        if (r == 0) {
            f->eof = 1;
            break;
        }
        if (fill) {
            f->data = f->buf + PUSHBACK;
            f->in = (unsigned int)r;
        } else {
            got += (size_t)r;
        }
    }
    return got;
}
