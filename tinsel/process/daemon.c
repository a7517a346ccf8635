#include <fcntl.h>
#include <unistd.h>

/* Goes on in a child of a new session: 0 there, -1 with errno when a step
 * fails.  The parent leaves with status 0. */
int daemon(int nochdir, int noclose)
{
    if (!nochdir && chdir("/") < 0)
        return -1;
    if (!noclose) {
        int fd = open("/dev/null", O_RDWR);
        if (fd < 0)
            return -1;
        if (dup2(fd, 0) < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) {
            if (fd > 2)
                close(fd);
            return -1;
        }
        if (fd > 2)
            close(fd);
    }
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid > 0)
        _exit(0);
    return setsid() < 0 ? -1 : 0;
}
