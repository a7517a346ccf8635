/*
 * Turns libsystemd's conventions into Python's and parses the text forms of numbers and socket
 * addresses. set_error sits between a library call and its result: it passes results of zero or
 * more through and turns negative ones into a pending exception. parse_sockaddr tries the address
 * forms in a fixed order, and the port checks and the interface fallback it uses work on the same
 * caller-owned buffer. Parsers return a negative errno and raise nothing themselves, so their
 * caller chooses the exception.
 */
#include "sdhelpers.h"

#include <arpa/inet.h>
#include <errno.h>
#include <limits.h>
#include <net/if.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

int set_error(int r, const char *path, const char *invalid_message) {
        if (r >= 0)
                return r;
        /* Without a message, -EINVAL falls through to the last branch and becomes an OSError with
           errno EINVAL, so passing NULL chooses the exception type as well as the text. */
        if (r == -EINVAL && invalid_message)
                PyErr_SetString(PyExc_ValueError, invalid_message);
        else if (r == -ENOMEM)
                PyErr_SetString(PyExc_MemoryError, "Not enough memory");
        else {
                /* PyErr_SetFromErrnoWithFilename reads the code from errno, so it must be set
                   right before; a NULL path leaves the file name out. */
                errno = -r;
                PyErr_SetFromErrnoWithFilename(PyExc_OSError, path);
        }
        return -1;
}

PyObject *absolute_timeout(uint64_t t) {
        struct timespec ts;
        uint64_t now;
        int msec = 0;

        /* Must come before the arithmetic, which would treat this value as a very distant deadline
           and return INT_MAX instead of -1. */
        if (t == UINT64_MAX)
                return PyLong_FromLong(-1);

        clock_gettime(CLOCK_MONOTONIC, &ts);
        now = (uint64_t) ts.tv_sec * 1000000 + (uint64_t) ts.tv_nsec / 1000;
        if (t > now) {
                /* Rounds up so that poll() does not return before the deadline: 1500 microseconds
                   left give (1500 + 999) / 1000 = 2 ms. */
                uint64_t ms = (t - now + 999) / 1000;
                /* A far deadline waits as long as poll() can be told to;
                 * truncating it could give a negative, endless timeout. */
                msec = ms > INT_MAX ? INT_MAX : (int) ms;
        }
        return PyLong_FromLong(msec);
}

/* The result is a new reference to a bytes object that the caller must release.
   PyUnicode_FSConverter may ask to be called again with a null obj to undo a conversion when a
   later argument fails; that call passes through here too. */
int Unicode_FSConverter(PyObject *obj, void *result) {
        PyObject **ret = result;

        if (obj == Py_None) {
                *ret = NULL;
                return 1;
        }
        return PyUnicode_FSConverter(obj, result);
}

/* The cleanup attribute passes the variable's address, so a variable marked this way must be set
   to NULL before the first return. */
void cleanup_Py_DECREFp(PyObject **p) {
        if (*p)
                Py_DECREF(*p);
}

char **strv_clear(char **l) {
        char **k;

        if (!l)
                return NULL;
        /* The vector ends at its first NULL entry; clearing slot 0 afterwards makes it a valid
           empty vector whose array is still allocated. */
        for (k = l; *k; k++)
                free(*k);
        *l = NULL;
        return NULL;
}

char **strv_free(char **l) {
        strv_clear(l);
        free(l);
        return NULL;
}

int safe_atou(const char *s, unsigned *ret_u) {
        char *end = NULL;
        unsigned long l;

        /* strtoul reports overflow through errno, and its overflow result is also a valid number,
           so errno has to be clear beforehand. */
        errno = 0;
        /* Base 0 takes the base from the prefix: "0x50" is 80 and "010" is 8. */
        l = strtoul(s, &end, 0);
        if (errno > 0)
                return -errno;
        /* Refuses text without digits and text with anything after them, such as "80x". */
        if (!end || end == s || *end)
                return -EINVAL;
        /* strtoul accepts a minus sign and wraps the value. The round trip through unsigned
           catches what needs more than 32 bits: where long has 64 bits, 4294967296 becomes 0 and
           differs. */
        if (s[0] == '-' || (unsigned long) (unsigned) l != l)
                return -ERANGE;
        *ret_u = (unsigned) l;
        return 0;
}

/* Copies n bytes of s into buf (of size bufsize) as a string; false if
 * they do not fit. */
static int copy_part(char *buf, size_t bufsize, const char *s, size_t n) {
        /* Equality is refused too, because the terminator needs one byte: a 16-byte buffer holds
           at most 15 characters. */
        if (n >= bufsize)
                return 0;
        memcpy(buf, s, n);
        buf[n] = '\0';
        return 1;
}

static int parse_port(const char *s, unsigned *port) {
        int r = safe_atou(s, port);
        if (r < 0)
                return r;
        if (*port <= 0 || *port > 65535)
                return -EINVAL;
        return 0;
}

/* Sets the IPv6 any-address on interface name with the given port, if the
 * name is an interface's. */
static int any_on_interface(const char *name, size_t n, unsigned port,
                            union sockaddr_union *a, unsigned *addr_len) {
        char ifname[IF_NAMESIZE];
        unsigned idx;

        if (!copy_part(ifname, sizeof ifname, name, n))
                return -EINVAL;
        /* The name is copied first because if_nametoindex needs a terminated string, while in
           "eth0:80" the name runs on into the port. */
        idx = if_nametoindex(ifname);
        if (idx == 0)
                return -EINVAL;
        a->in6.sin6_family = AF_INET6;
        a->in6.sin6_port = htons((uint16_t) port);
        a->in6.sin6_addr = in6addr_any;
        a->in6.sin6_scope_id = idx;
        *addr_len = sizeof(struct sockaddr_in6);
        return 0;
}

int parse_sockaddr(const char *s, union sockaddr_union *a, unsigned *addr_len) {
        /* Long enough for any IPv4 text; longer text is no IPv4 address
         * and too long for an interface name. */
        char buf[INET6_ADDRSTRLEN];
        const char *e;
        unsigned u;
        int r;

        if (*s == '[') {
                e = strchr(s + 1, ']');
                if (!e)
                        return -EINVAL;
                if (!copy_part(buf, sizeof buf, s + 1, (size_t) (e - s - 1)))
                        return -EINVAL;
                /* inet_pton returns 0 for malformed text without setting errno, so a cleared errno
                   separates that case from a real error. */
                errno = 0;
                if (inet_pton(AF_INET6, buf, &a->in6.sin6_addr) <= 0)
                        return errno > 0 ? -errno : -EINVAL;
                e++;
                /* Without a port nothing is written to sin6_port, which keeps the zero of the
                   caller's zero-filled buffer. */
                if (*e) {
                        if (*e != ':')
                                return -EINVAL;
                        r = parse_port(e + 1, &u);
                        if (r < 0)
                                return r;
                        a->in6.sin6_port = htons((uint16_t) u);
                }
                a->in6.sin6_family = AF_INET6;
                *addr_len = sizeof(struct sockaddr_in6);
                return 0;
        }

        /* Splits at the first colon, so IPv6 text needs brackets: "::1" leaves ":1" as the port,
           which has no digits and gives -EINVAL. */
        e = strchr(s, ':');
        if (e) {
                size_t n = (size_t) (e - s);

                r = parse_port(e + 1, &u);
                if (r < 0)
                        return r;
                if (!copy_part(buf, sizeof buf, s, n))
                        return -EINVAL;
                r = inet_pton(AF_INET, buf, &a->in.sin_addr);
                if (r < 0)
                        return -errno;
                if (r > 0) {
                        a->in.sin_family = AF_INET;
                        a->in.sin_port = htons((uint16_t) u);
                        *addr_len = sizeof(struct sockaddr_in);
                        return 0;
                }
                /* The host part is no IPv4 address, so it is tried as an interface name. */
                return any_on_interface(s, n, u, a, addr_len);
        }

        r = safe_atou(s, &u);
        if (r >= 0) {
                if (u <= 0 || u > 65535)
                        return -EINVAL;
                /* The file exists when the kernel has IPv6 enabled, so a bare port means the IPv6
                   any-address there and the IPv4 one elsewhere. */
                if (access("/proc/net/if_inet6", F_OK) != 0) {
                        a->in.sin_family = AF_INET;
                        a->in.sin_port = htons((uint16_t) u);
                        a->in.sin_addr.s_addr = INADDR_ANY;
                        *addr_len = sizeof(struct sockaddr_in);
                } else {
                        a->in6.sin6_family = AF_INET6;
                        a->in6.sin6_port = htons((uint16_t) u);
                        a->in6.sin6_addr = in6addr_any;
                        *addr_len = sizeof(struct sockaddr_in6);
                }
                return 0;
        }

        r = inet_pton(AF_INET, s, &a->in.sin_addr);
        if (r < 0)
                return -errno;
        if (r > 0) {
                a->in.sin_family = AF_INET;
                a->in.sin_port = 0;
                *addr_len = sizeof(struct sockaddr_in);
                return 0;
        }
        return any_on_interface(s, strlen(s), 0, a, addr_len);
}
