/* gateways(): the default routes of every table and family, read from a
   route dump that the module requests over its own rtnetlink socket. */
#include "portolan.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* The kernel marks a dump that route changes disturbed; it is then read to
   its end, thrown away and asked for again, this many times at most. */
#define DUMP_ATTEMPTS 10

#define MAX_BUFFER 8192

struct route_dump {
    int fd;
    uint32_t port;      /* the socket's port id, assigned by the kernel */
    uint32_t seq;       /* the sequence number of the current request */
    char *buffer;
    size_t size;
    PyObject *result;   /* family -> list, "default" -> defaults */
    PyObject *defaults; /* family -> (gateway, interface) */
    /* The priority of the route in defaults, per family; -1 for none. */
    int64_t default_priority[256];
};

static int new_result(struct route_dump *dump)
{
    Py_CLEAR(dump->result);
    Py_CLEAR(dump->defaults);
    dump->result = PyDict_New();
    dump->defaults = PyDict_New();
    if (dump->result == NULL || dump->defaults == NULL
        || PyDict_SetItemString(dump->result, "default", dump->defaults) < 0)
        return -1;
    for (size_t i = 0; i < 256; i++)
        dump->default_priority[i] = -1;
    return 0;
}

static int send_request(struct route_dump *dump)
{
    struct {
        struct nlmsghdr header;
        struct rtmsg route;
    } request;
    memset(&request, 0, sizeof request);
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = dump->seq;
    request.route.rtm_family = AF_UNSPEC;   /* every family */

    struct sockaddr_nl kernel = {.nl_family = AF_NETLINK};
    for (;;) {
        if (sendto(dump->fd, &request, sizeof request, 0,
                   (struct sockaddr *)&kernel, sizeof kernel) >= 0)
            return 0;
        if (errno != EINTR || PyErr_CheckSignals() < 0)
            break;
    }
    if (!PyErr_Occurred())
        PyErr_SetFromErrno(PyExc_OSError);
    return -1;
}

/* One datagram from the kernel into dump->buffer; datagrams from any other
   sender are dropped.  Returns its length, or -1 with an exception set. */
static ssize_t receive(struct route_dump *dump)
{
    for (;;) {
        struct sockaddr_nl from;
        struct iovec iov = {dump->buffer, dump->size};
        struct msghdr msg = {
            .msg_name = &from, .msg_namelen = sizeof from,
            .msg_iov = &iov, .msg_iovlen = 1,
        };
        ssize_t n = recvmsg(dump->fd, &msg, 0);
        if (n < 0) {
            if (errno == EINTR && PyErr_CheckSignals() == 0)
                continue;
            if (!PyErr_Occurred())
                PyErr_SetFromErrno(PyExc_OSError);
            return -1;
        }
        if (msg.msg_flags & MSG_TRUNC) {
            PyErr_SetString(PyExc_OSError, "netlink message truncated");
            return -1;
        }
        if (msg.msg_namelen >= sizeof from && from.nl_family == AF_NETLINK && from.nl_pid == 0)
            return n;
    }
}

/* The address size of a route family whose gateways inet_ntop can write;
   0 for any other family. */
static size_t gateway_size(int family)
{
    switch (family) {
    case AF_INET:  return 4;
    case AF_INET6: return 16;
    default:       return 0;
    }
}

/* Adds the route in message to the result if it is a default route through
   a gateway on a named interface.  Returns 0, or -1 with an exception set. */
static int add_route(struct route_dump *dump, const struct nlmsghdr *message)
{
    if (message->nlmsg_len < NLMSG_LENGTH(sizeof(struct rtmsg)))
        return 0;
    const struct rtmsg *route = NLMSG_DATA(message);
    size_t address_size = gateway_size(route->rtm_family);
    const unsigned char *gateway = NULL;
    int has_destination = 0;
    int32_t oif = -1;
    int64_t priority = 0;   /* an absent metric is 0 */

    const char *attrs = (const char *)NLMSG_DATA(message) + NLMSG_ALIGN(sizeof(struct rtmsg));
    size_t left = message->nlmsg_len - NLMSG_LENGTH(sizeof(struct rtmsg));
    while (left >= sizeof(struct rtattr)) {
        const struct rtattr *attr = (const struct rtattr *)attrs;
        if (attr->rta_len < sizeof(struct rtattr) || attr->rta_len > left)
            break;
        size_t payload = attr->rta_len - RTA_LENGTH(0);
        switch (attr->rta_type) {
        case RTA_DST:
            has_destination = 1;
            break;
        case RTA_GATEWAY:
            if (address_size != 0 && payload >= address_size)
                gateway = RTA_DATA(attr);
            break;
        case RTA_OIF:
            if (payload >= sizeof oif)
                memcpy(&oif, RTA_DATA(attr), sizeof oif);
            break;
        case RTA_PRIORITY:
            if (payload >= sizeof(uint32_t)) {
                uint32_t value;
                memcpy(&value, RTA_DATA(attr), sizeof value);
                priority = value;
            }
            break;
        }
        size_t step = RTA_ALIGN(attr->rta_len);
        if (step >= left)
            break;
        attrs += step;
        left -= step;
    }
    if (has_destination || gateway == NULL || oif < 0)
        return 0;

    char ifname[IF_NAMESIZE];
    char text[PORTOLAN_TEXT_SIZE];
    if (if_indextoname((unsigned)oif, ifname) == NULL
        || inet_ntop(route->rtm_family, gateway, text, sizeof text) == NULL)
        return 0;
    PyObject *address = PyUnicode_FromString(text);
    PyObject *interface = address == NULL ? NULL : portolan_system_str(ifname);
    int is_default = route->rtm_table == RT_TABLE_MAIN;
    PyObject *item = interface == NULL ? NULL
        : PyTuple_Pack(3, address, interface, is_default ? Py_True : Py_False);
    int failed = item == NULL || portolan_append_to_family(dump->result, route->rtm_family, item) < 0;

    /* Of the main table's routes the kernel would take the one with the
       lowest metric, the first it lists among equals. */
    if (!failed && is_default
        && (dump->default_priority[route->rtm_family] < 0
            || priority < dump->default_priority[route->rtm_family])) {
        PyObject *key = PyLong_FromLong(route->rtm_family);
        PyObject *pair = key == NULL ? NULL : PyTuple_Pack(2, address, interface);
        failed = pair == NULL || PyDict_SetItem(dump->defaults, key, pair) < 0;
        Py_XDECREF(pair);
        Py_XDECREF(key);
        dump->default_priority[route->rtm_family] = priority;
    }
    Py_XDECREF(address);
    Py_XDECREF(interface);
    return failed ? -1 : 0;
}

enum dump_end { DUMP_ERROR = -1, DUMP_COMPLETE, DUMP_DISTURBED };

/* Reads the replies to the current request up to the kernel's done
   message, collecting the routes unless the dump was disturbed. */
static enum dump_end read_dump(struct route_dump *dump)
{
    int disturbed = 0;
    for (;;) {
        ssize_t n = receive(dump);
        if (n < 0)
            return DUMP_ERROR;
        const char *at = dump->buffer;
        size_t left = (size_t)n;
        while (left >= sizeof(struct nlmsghdr)) {
            const struct nlmsghdr *message = (const struct nlmsghdr *)at;
            if (message->nlmsg_len < sizeof(struct nlmsghdr) || message->nlmsg_len > left)
                break;
            if (message->nlmsg_seq == dump->seq && message->nlmsg_pid == dump->port) {
                if (message->nlmsg_flags & NLM_F_DUMP_INTR)
                    disturbed = 1;
                if (message->nlmsg_type == NLMSG_DONE) {
                    /* Its payload, when there is one, is the dump's own
                       status: a negative errno means it was cut short. */
                    int32_t status = 0;
                    if (message->nlmsg_len >= NLMSG_LENGTH(sizeof status))
                        memcpy(&status, NLMSG_DATA(message), sizeof status);
                    if (status < 0) {
                        errno = -status;
                        PyErr_SetFromErrno(PyExc_OSError);
                        return DUMP_ERROR;
                    }
                    return disturbed ? DUMP_DISTURBED : DUMP_COMPLETE;
                }
                if (message->nlmsg_type == NLMSG_ERROR) {
                    int32_t error = -EPROTO;
                    if (message->nlmsg_len >= NLMSG_LENGTH(sizeof(struct nlmsgerr)))
                        memcpy(&error, NLMSG_DATA(message), sizeof error);
                    /* 0 would be an acknowledgement, which a dump does not
                       ask for. */
                    if (error != 0) {
                        errno = error < 0 ? -error : error;
                        PyErr_SetFromErrno(PyExc_OSError);
                        return DUMP_ERROR;
                    }
                } else if (message->nlmsg_type == RTM_NEWROUTE && !disturbed) {
                    if (add_route(dump, message) < 0)
                        return DUMP_ERROR;
                }
            }
            size_t step = NLMSG_ALIGN(message->nlmsg_len);
            if (step >= left)
                break;
            at += step;
            left -= step;
        }
    }
}

PyObject *portolan_gateways(PyObject *Py_UNUSED(module), PyObject *Py_UNUSED(unused))
{
    struct route_dump dump = {.fd = -1};
    PyObject *result = NULL;

    long page = sysconf(_SC_PAGESIZE);
    dump.size = page > 0 && page < MAX_BUFFER ? (size_t)page : MAX_BUFFER;
    dump.buffer = PyMem_Malloc(dump.size);
    if (dump.buffer == NULL) {
        PyErr_NoMemory();
        goto done;
    }

    dump.fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    struct sockaddr_nl local = {.nl_family = AF_NETLINK};
    socklen_t local_length = sizeof local;
    if (dump.fd < 0
        || bind(dump.fd, (struct sockaddr *)&local, sizeof local) < 0
        || getsockname(dump.fd, (struct sockaddr *)&local, &local_length) < 0) {
        PyErr_SetFromErrno(PyExc_OSError);
        goto done;
    }
    dump.port = local.nl_pid;

    for (uint32_t attempt = 1; attempt <= DUMP_ATTEMPTS; attempt++) {
        dump.seq = attempt;
        if (new_result(&dump) < 0 || send_request(&dump) < 0)
            goto done;
        enum dump_end end = read_dump(&dump);
        if (end == DUMP_ERROR)
            goto done;
        if (end == DUMP_COMPLETE) {
            result = dump.result;
            dump.result = NULL;
            goto done;
        }
    }
    /* An OSError with errno, as every other failure here. */
    PyObject *error = PyObject_CallFunction(PyExc_OSError, "is", EAGAIN,
                                            "route dump disturbed by route changes too often");
    if (error != NULL) {
        PyErr_SetObject(PyExc_OSError, error);
        Py_DECREF(error);
    }

done:
    Py_XDECREF(dump.result);
    Py_XDECREF(dump.defaults);
    if (dump.fd >= 0)
        close(dump.fd);
    PyMem_Free(dump.buffer);
    return result;
}
