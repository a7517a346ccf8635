/* Stream creation, the list of open streams and the standard streams. */

#include <errno.h>
#include <unistd.h>
#include "stdio_impl.h"

FILE __tinsel_streams = {.prev = &__tinsel_streams, .next = &__tinsel_streams};
FILE *stdin, *stdout, *stderr;

FILE *__tinsel_stream_new(int fd)
{
    unsigned char *block = __tinsel_zalloc(STREAM_BLOCK);
    if (block == 0) {
        errno = ENOMEM;
        return 0;
    }
    FILE *f = (FILE *)block;
    f->fd = fd;
    f->buf = f->data = block + STREAM_HEADER;
    f->size = STREAM_BUFSIZE;
    f->mode = isatty(fd) ? _IOLBF : _IOFBF;
    f->prev = &__tinsel_streams;
    f->next = __tinsel_streams.next;
    __tinsel_streams.next->prev = f;
    __tinsel_streams.next = f;
    return f;
}

/* Called by start-up before main. */
void __tinsel_stdio_init(void)
{
    stdin = __tinsel_stream_new(0);
    stdout = __tinsel_stream_new(1);
    stderr = __tinsel_stream_new(2);
    if (stderr)
        stderr->mode = _IONBF;
}

int __tinsel_transient(void)
{
    return errno == EINTR || errno == EAGAIN;
}
