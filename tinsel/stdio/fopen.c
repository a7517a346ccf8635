/*
 * Turns the mode string into open flags, opens the path and wraps the descriptor in a new stream.
 */
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>
#include "stdio_impl.h"

/* The mode's characters are read left to right; unknown ones are ignored. */
static int open_flags(const char *mode)
{
    int flags = O_RDONLY;
    for (; *mode; mode++) {
        switch (*mode) {
        case 'r':
            /* Keeps just the modifiers already seen, so an r after w drops the create and truncate
               flags again. */
            flags &= O_CLOEXEC | O_EXCL;
            break;
        case 'w':
            flags = (flags & ~O_ACCMODE) | O_WRONLY | O_CREAT | O_TRUNC;
            break;
        case 'a':
            flags = (flags & ~O_ACCMODE) | O_WRONLY | O_CREAT | O_APPEND;
            break;
        case '+':
            /* Swaps only the access mode: w+ still creates and truncates, r+ does neither. */
            flags = (flags & ~O_ACCMODE) | O_RDWR;
            break;
        case 'e':
            flags |= O_CLOEXEC;
            break;
        case 'x':
            flags |= O_EXCL;
            break;
        }
    }
    return flags;
}

FILE *fopen(const char *path, const char *mode)
{
    int fd = open(path, open_flags(mode), 0666);
    if (fd < 0)
        return 0;
    FILE *f = __tinsel_stream_new(fd);
    if (f == 0) {
        /* close may overwrite errno, and the caller should see why the stream could not be made. */
        int saved = errno;
        close(fd);
        errno = saved;
    }
    return f;
}
