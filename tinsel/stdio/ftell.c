#include <fcntl.h>
#include <unistd.h>
#include "stdio_impl.h"

long ftell(FILE *f)
{
    off_t pos = lseek(f->fd, 0, SEEK_CUR);
    /* Buffered output of a descriptor in append mode lands at the end of
     * the file, wherever the descriptor stands now. */
    if (pos >= 0 && f->out) {
        int flags = fcntl(f->fd, F_GETFL);
        if (flags >= 0 && (flags & O_APPEND))
            pos = lseek(f->fd, 0, SEEK_END);
    }
    if (pos < 0)
        return pos;
    return pos + f->out - f->in;
}
