#include <unistd.h>
#include "stdio_impl.h"

int fseek(FILE *f, long offset, int whence)
{
    if (f->out && __tinsel_flush(f) < 0)
        return -1;
    /* The descriptor is ahead of the reader by the unread input. */
    if (whence == SEEK_CUR)
        offset -= f->in;
    if (lseek(f->fd, offset, whence) < 0) {
        f->error = 1;
        return -1;
    }
    f->eof = 0;
    f->in = 0;
    f->data = f->buf + PUSHBACK;
    return 0;
}

int rewind(FILE *f)
{
    if (fseek(f, 0, SEEK_SET) < 0)
        return -1;
    f->error = 0;
    return 0;
}
