/* Pseudo-terminals: masters come from /dev/ptmx, their slaves appear as
 * /dev/pts/N. */

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>

int getpt(void)
{
    return open("/dev/ptmx", O_RDWR | O_NOCTTY);
}

int posix_openpt(int flags)
{
    return open("/dev/ptmx", flags);
}

/* The kernel gives the slave its owner and mode already: only check that
 * fd is a master. */
int grantpt(int fd)
{
    unsigned int n;
    if (ioctl(fd, TIOCGPTN, &n) < 0) {
        if (errno != EBADF)
            errno = EINVAL;
        return -1;
    }
    return 0;
}

int unlockpt(int fd)
{
    int unlock = 0;
    return ioctl(fd, TIOCSPTLCK, &unlock);
}

char *ptsname(int fd)
{
    static char name[32];
    unsigned int n;
    if (ioctl(fd, TIOCGPTN, &n) < 0)
        return 0;
    snprintf(name, sizeof name, "/dev/pts/%u", n);
    return name;
}
