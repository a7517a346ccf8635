#include <unistd.h>
#include "dir_impl.h"

/* The records are handed out where the kernel wrote them. */
struct dirent *readdir(DIR *dir)
{
    if (dir->left <= 0) {
        int n = getdents64(dir->fd, dir->buf, sizeof dir->buf);
        if (n <= 0)
            return 0;
        dir->left = n;
        dir->next = dir->buf;
    }
    struct dirent *d = (struct dirent *)dir->next;
    dir->next += d->d_reclen;
    dir->left -= d->d_reclen;
    return d;
}
