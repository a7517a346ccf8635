/* Stream creation, the list of open streams and the standard streams. */

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include "stdio_impl.h"

FILE __tinsel_streams = {.prev = &__tinsel_streams, .next = &__tinsel_streams};
FILE *stdin, *stdout, *stderr;

/* The standard streams are made at every start: static, they cost no
 * mapping, and their buffers no memory until they are used. */
FILE __tinsel_std_streams[3];
static unsigned char std_buffers[3][STREAM_BUFSIZE + PUSHBACK]
    __attribute__((section(".bss.stream_buffers")));

static FILE *stream_init(FILE *f, unsigned char *buf, int fd)
{
    f->fd = fd;
    f->buf = f->data = buf;
    f->size = STREAM_BUFSIZE;
    f->mode = isatty(fd) ? _IOLBF : _IOFBF;
    f->prev = &__tinsel_streams;
    f->next = __tinsel_streams.next;
    __tinsel_streams.next->prev = f;
    __tinsel_streams.next = f;
    return f;
}

FILE *__tinsel_stream_new(int fd)
{
    /* One block: the header, then the buffer.  Only the header is
     * cleared: the buffer is always written before it is read. */
    unsigned char *block = malloc(STREAM_BLOCK);
    if (block == 0) {
        errno = ENOMEM;
        return 0;
    }
    memset(block, 0, sizeof(FILE));
    return stream_init((FILE *)block, block + STREAM_HEADER, fd);
}

/* Called by start-up before main. */
void __tinsel_stdio_init(void)
{
    stdin = stream_init(&__tinsel_std_streams[0], std_buffers[0], 0);
    stdout = stream_init(&__tinsel_std_streams[1], std_buffers[1], 1);
    stderr = stream_init(&__tinsel_std_streams[2], std_buffers[2], 2);
    stderr->mode = _IONBF;
}

int __tinsel_transient(void)
{
    return errno == EINTR || errno == EAGAIN;
}
