#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>

/* IPv6 groups are all written, zero runs included. */
const char *inet_ntop(int af, const void *src, char *dst, socklen_t size)
{
    const unsigned char *b = src;
    int n;
    if (af == AF_INET)
        n = snprintf(dst, size, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    else if (af == AF_INET6)
        n = snprintf(dst, size, "%x:%x:%x:%x:%x:%x:%x:%x", b[0] << 8 | b[1], b[2] << 8 | b[3],
                     b[4] << 8 | b[5], b[6] << 8 | b[7], b[8] << 8 | b[9], b[10] << 8 | b[11],
                     b[12] << 8 | b[13], b[14] << 8 | b[15]);
    else {
        errno = EAFNOSUPPORT;
        return 0;
    }
    if (n < 0 || (socklen_t)n >= size) {
        errno = ENOSPC;
        return 0;
    }
    return dst;
}
