#include <errno.h>
#include <string.h>
#include <sys/misc.h>
#include <unistd.h>

/* name into buf when it fits with its terminator. */
static int copy_name(const char *name, char *buf, size_t len)
{
    size_t n = strlen(name);
    if (len < n + 1) {
        errno = EINVAL;
        return -1;
    }
    memcpy(buf, name, n + 1);
    return 0;
}

int gethostname(char *buf, size_t len)
{
    struct utsname u;
    if (uname(&u) < 0)
        return -1;
    return copy_name(u.nodename, buf, len);
}

int getdomainname(char *buf, size_t len)
{
    struct utsname u;
    if (uname(&u) < 0)
        return -1;
    return copy_name(u.domainname, buf, len);
}
