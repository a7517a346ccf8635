#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <unistd.h>

#define FIRST_PORT 768
#define END_PORT 1024

static unsigned short next_port;

/* Binds to a port of 768-1023, going on from where the last call left. */
int bindresvport(int sd, struct sockaddr_in *sin)
{
    struct sockaddr_in local;
    if (sin == 0) {
        memset(&local, 0, sizeof local);
        local.sin_family = AF_INET;
        sin = &local;
    } else if (sin->sin_family != AF_INET) {
        errno = EPFNOSUPPORT;
        return -1;
    }
    if (next_port == 0)
        next_port = (unsigned short)(FIRST_PORT + getpid() % 256);
    int r = -1;
    for (int i = 0; i < END_PORT - FIRST_PORT; i++) {
        if (next_port >= END_PORT)
            next_port = FIRST_PORT;
        sin->sin_port = htons(next_port);
        r = bind(sd, (struct sockaddr *)sin, sizeof *sin);
        if (r == 0)
            return r;
        next_port++;
    }
    return r;
}
