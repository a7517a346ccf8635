#include <string.h>
#include <unistd.h>
#include "stdio_impl.h"

int __tinsel_flush(FILE *f)
{
    if (f->in)
        return fseek(f, 0, SEEK_CUR);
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
