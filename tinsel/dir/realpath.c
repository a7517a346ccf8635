#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

/* The kernel resolves the path when it opens it; its name comes back
 * through the descriptor's link in /proc. */
char *realpath(const char *path, char *resolved)
{
    int fd = open(path, O_PATH | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char link[32];
    snprintf(link, sizeof link, "%s%d", "/proc/self/fd/", fd);
    char *buf = resolved ? resolved : malloc(PATH_MAX);
    ssize_t n = buf ? readlink(link, buf, PATH_MAX - 1) : -1;
    int saved = errno;
    close(fd);
    if (n < 0) {
        if (buf != resolved)
            free(buf);
        errno = saved;
        return 0;
    }
    buf[n] = 0;
    return buf;
}
