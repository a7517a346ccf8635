#include <errno.h>
#include <string.h>
#include <unistd.h>
#include "stdio_impl.h"

/* Moves the descriptor back over the unread input and drops it.  A pipe,
 * socket or terminal cannot take input back: there it is only dropped, so
 * that a stream on one can still be written after reading. */
static int give_back_input(FILE *f)
{
    if (lseek(f->fd, -(off_t)f->in, SEEK_CUR) < 0 && errno != ESPIPE) {
        f->error = 1;
        return -1;
    }
    f->eof = 0;
    f->in = 0;
    f->data = f->buf + PUSHBACK;
    return 0;
}

int __tinsel_flush(FILE *f)
{
    if (f->in)
        return give_back_input(f);
    unsigned int done = 0;
    int result = 0;
    while (done < f->out) {
        ssize_t r = write(f->fd, f->buf + done, f->out - done);
        if (r > 0) {
            done += (unsigned int)r;
        } else if (r < 0 && __tinsel_transient()) {
            continue;
        } else {
            if (r < 0)
                f->error = 1;
            else
                f->eof = 1;
            result = -1;
            break;
        }
    }
    /* What could not be written stays buffered, at the buffer's start. */
    if (done && done < f->out)
        memmove(f->buf, f->buf + done, f->out - done);
    f->out -= done;
    return result;
}

int fflush(FILE *f)
{
    if (f)
        return __tinsel_flush(f);
    int result = 0;
    for (FILE *s = __tinsel_streams.next; s != &__tinsel_streams; s = s->next)
        if (s->out)
            result |= __tinsel_flush(s);
    return result;
}
