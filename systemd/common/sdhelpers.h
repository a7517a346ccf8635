/* Helpers shared by the systemd modules: libsystemd result codes to Python
 * exceptions, poll() timeouts, path arguments, string vectors and the
 * parsing of numbers and socket addresses.
 *
 * The functions are exported from every module that links them, under
 * these names, so that native code and tests loading a module can reach
 * them; each module carries its own copy and they behave identically. */
#ifndef SDHELPERS_H
#define SDHELPERS_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <stdint.h>
#include <netinet/in.h>
#include <sys/socket.h>

#define SD_PY_API __attribute__((visibility("default")))

/* The socket address buffer that parse_sockaddr fills: an IPv4 or IPv6
 * address with its port (28 bytes, the size of sockaddr_in6). */
union sockaddr_union {
        struct sockaddr sa;
        struct sockaddr_in in;
        struct sockaddr_in6 in6;
};

/* r >= 0 returns r; otherwise raises (ValueError(invalid_message) for
 * -EINVAL when given, MemoryError for -ENOMEM, OSError with errno -r and
 * the file name path) and returns -1. */
SD_PY_API int set_error(int r, const char *path, const char *invalid_message);

/* Milliseconds from now until the monotonic deadline t (microseconds), as a
 * poll() timeout: -1 when t has all bits set, 0 when it has passed. */
SD_PY_API PyObject *absolute_timeout(uint64_t t);

/* "O&" converter: None gives NULL, anything else PyUnicode_FSConverter. */
SD_PY_API int Unicode_FSConverter(PyObject *obj, void *result);

SD_PY_API void cleanup_Py_DECREFp(PyObject **p);
#define _cleanup_Py_DECREF_ __attribute__((cleanup(cleanup_Py_DECREFp)))

SD_PY_API char **strv_clear(char **l);
SD_PY_API char **strv_free(char **l);

/* Strict unsigned 32-bit parse: 0, or -EINVAL/-ERANGE/-errno. */
SD_PY_API int safe_atou(const char *s, unsigned *ret_u);

/* Fills the zero-filled buffer *addr from an address text; 0 or -errno. */
SD_PY_API int parse_sockaddr(const char *s, union sockaddr_union *addr, unsigned *addr_len);

/* The version string every systemd module publishes as __version__. */
#define SD_PY_VERSION "234"

#endif
