#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include "dir_impl.h"

DIR *opendir(const char *name)
{
    int fd = open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    DIR *dir = calloc(1, sizeof *dir);
    if (dir == 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return 0;
    }
    dir->fd = fd;
    return dir;
}
