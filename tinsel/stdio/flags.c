/*
 * Plain accessors for a stream's descriptor, end-of-file flag and error flag.
 */
#include "stdio_impl.h"

int fileno(FILE *f)
{
    return f->fd;
}

int feof(FILE *f)
{
    return f->eof;
}

int ferror(FILE *f)
{
    return f->error;
}

void clearerr(FILE *f)
{
    f->eof = 0;
    f->error = 0;
}
