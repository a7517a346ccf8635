#include <unistd.h>
#include "stdio_impl.h"

long ftell(FILE *f)
{
    off_t pos = lseek(f->fd, 0, SEEK_CUR);
    if (pos < 0)
        return pos;
    return pos + f->out - f->in;
}
