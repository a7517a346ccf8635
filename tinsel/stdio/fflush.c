#include <errno.h>
#include <string.h>
#include "stdio_impl.h"

/* Moves the descriptor back over the unread input and drops it.  A pipe,
 * socket or terminal cannot take input back: there it is only dropped, so
 * that a stream on one can still be written after reading. */
static int give_back_input(FILE *f)
{
    unsigned char had_error = f->error;
    if (fseek(f, 0, SEEK_CUR) == 0)
        return 0;
    if (errno != ESPIPE)
        return -1;
    f->error = had_error;
    f->in = 0;
    f->data = f->buf + PUSHBACK;
    return 0;
}

int __tinsel_flush(FILE *f)
{
    if (f->in)
        return give_back_input(f);
    unsigned int done = (unsigned int)__tinsel_write_out(f, f->buf, f->out);
    /* What could not be written stays buffered, at the buffer's start. */
    if (done && done < f->out)
        memmove(f->buf, f->buf + done, f->out - done);
    int result = done < f->out ? -1 : 0;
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
