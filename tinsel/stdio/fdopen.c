#include "stdio_impl.h"

/* The mode is not checked against the descriptor's: the kernel has the
 * last word on each read or write. */
FILE *fdopen(int fd, const char *mode)
{
    (void)mode;
    return __tinsel_stream_new(fd);
}
