#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* A name without '/' is tried in each directory of PATH in turn; the
 * search stops at the errors that another directory would not cure.  A
 * file that was found but could not be executed is reported (EACCES)
 * rather than a later directory's miss. */
int execvpe(const char *file, char *const argv[], char *const envp[])
{
    if (strchr(file, '/') != 0)
        return execve(file, argv, envp);
    /* An empty name names no file; searching would try the directories
     * themselves. */
    if (file[0] == 0) {
        errno = ENOENT;
        return -1;
    }
    const char *list = getenv("PATH");
    if (list == 0)
        list = "/bin:/usr/bin:.";
    size_t flen = strlen(file);
    char path[PATH_MAX];
    int denied = 0;
    errno = ENOENT;
    for (const char *p = list;; p++) {
        const char *end = strchr(p, ':');
        size_t dlen = end ? (size_t)(end - p) : strlen(p);
        size_t slash = dlen > 0 && p[dlen - 1] != '/';
        if (dlen + slash + flen < sizeof path) {
            memcpy(path, p, dlen);
            path[dlen] = '/';
            memcpy(path + dlen + slash, file, flen + 1);
            execve(path, argv, envp);
            if (errno == E2BIG || errno == ENOEXEC || errno == ENOMEM || errno == ETXTBSY)
                return -1;
            denied |= errno == EACCES;
        }
        if (end == 0) {
            if (denied)
                errno = EACCES;
            return -1;
        }
        p = end;
    }
}
