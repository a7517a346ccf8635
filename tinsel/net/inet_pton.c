#include <arpa/inet.h>
#include <errno.h>
#include <string.h>

static int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/* Up to eight groups of one to four hex digits between single colons, at
 * most seven colons in all, one "::" standing for the missing groups;
 * no dotted IPv4 tail. */
static int parse6(const char *s, unsigned char *dst)
{
    unsigned short groups[8];
    int n = 0, gap = -1, colons = 0;
    if (s[0] == ':') {
        if (s[1] != ':')
            return 0;
        gap = 0;
        s += 2;
        colons = 2;
    }
    while (*s) {
        unsigned v = 0;
        int digits = 0, d;
        for (; (d = hex_value(*s)) >= 0; s++) {
            if (++digits > 4)
                return 0;
            v = v << 4 | (unsigned)d;
        }
        if (digits == 0 || n == 8)
            return 0;
        groups[n++] = (unsigned short)v;
        if (*s == 0)
            break;
        if (*s++ != ':')
            return 0;
        colons++;
        if (*s == ':') {
            if (gap >= 0)
                return 0;
            gap = n;
            s++;
            colons++;
        } else if (*s == 0) {
            return 0;
        }
    }
    if (colons > 7 || (gap < 0 && n != 8) || (gap >= 0 && n > 7))
        return 0;
    int tail = gap < 0 ? 0 : n - gap;
    memset(dst, 0, 16);
    for (int i = 0; i < n; i++) {
        int at = i < n - tail ? i : 8 - tail + (i - (n - tail));
        dst[2 * at] = (unsigned char)(groups[i] >> 8);
        dst[2 * at + 1] = (unsigned char)groups[i];
    }
    return 1;
}

int inet_pton(int af, const char *text, void *dst)
{
    if (af == AF_INET)
        return inet_aton(text, dst);
    if (af != AF_INET6) {
        errno = EAFNOSUPPORT;
        return -1;
    }
    return parse6(text, dst);
}
