/* gateways(): the default routes of every table and family, read from a
   route dump that the module requests over its own rtnetlink socket. */
#include "netlink.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <stdint.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#define MAX_BUFFER 8192

struct route_dump {
    int fd;             /* the dump's socket */
    PyObject *result;   /* family -> list, "default" -> defaults */
    PyObject *defaults; /* family -> (gateway, interface) */
    /* The priority of the route in defaults, per family; -1 for none. */
    int64_t default_priority[256];
};

/* Drops what an earlier, disturbed dump collected. */
static int new_result(void *context)
{
    struct route_dump *dump = context;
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

/* Writes the name of interface index into name (IF_NAMESIZE bytes), asked
   through the dump's own socket, so that no other descriptor is needed.
   Returns 1, 0 if there is no such interface (gone since the dump), -1
   with an exception set for any other failure, which must not make
   routes that exist look absent. */
static int interface_name(int fd, int index, char *name)
{
    struct ifreq request;
    memset(&request, 0, sizeof request);
    request.ifr_ifindex = index;
    if (ioctl(fd, SIOCGIFNAME, &request) < 0) {
        if (errno == ENODEV || errno == ENXIO)
            return 0;
        portolan_set_errno(errno);
        return -1;
    }
    memcpy(name, request.ifr_name, IF_NAMESIZE);
    name[IF_NAMESIZE - 1] = '\0';
    return 1;
}

/* Adds the route in message to the result if it is a default route through
   a gateway on a named interface.  Returns 0, or -1 with an exception set. */
static int add_route(void *context, const struct nlmsghdr *message)
{
    struct route_dump *dump = context;
    if (message->nlmsg_type != RTM_NEWROUTE
        || message->nlmsg_len < NLMSG_LENGTH(sizeof(struct rtmsg)))
        return 0;
    const struct rtmsg *route = NLMSG_DATA(message);
    size_t address_size = gateway_size(route->rtm_family);
    const unsigned char *gateway = NULL;
    int has_destination = 0;
    int32_t oif = -1;
    int64_t priority = 0;   /* an absent metric is 0 */

    size_t left;
    for (const struct rtattr *attr = portolan_first_attr(message, sizeof(struct rtmsg), &left);
         attr != NULL; attr = portolan_next_attr(attr, &left)) {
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
    }
    if (has_destination || gateway == NULL || oif < 0)
        return 0;

    char ifname[IF_NAMESIZE];
    char text[PORTOLAN_TEXT_SIZE];
    int named = interface_name(dump->fd, oif, ifname);
    if (named <= 0)
        return named;
    if (inet_ntop(route->rtm_family, gateway, text, sizeof text) == NULL)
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

PyObject *portolan_gateways(PyObject *Py_UNUSED(module), PyObject *Py_UNUSED(unused))
{
    struct portolan_netlink nl;
    struct route_dump dump = {-1, NULL, NULL, {0}};
    PyObject *result = NULL;

    long page = sysconf(_SC_PAGESIZE);
    size_t size = page > 0 && page < MAX_BUFFER ? (size_t)page : MAX_BUFFER;
    if (portolan_netlink_open(&nl, size, 0, 0) == 0) {
        dump.fd = nl.fd;
        struct {
            struct nlmsghdr header;
            struct rtmsg route;
        } request;
        memset(&request, 0, sizeof request);
        request.header.nlmsg_len = sizeof request;
        request.header.nlmsg_type = RTM_GETROUTE;
        request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        request.route.rtm_family = AF_UNSPEC;   /* every family */
        if (portolan_netlink_dump(&nl, &request.header, add_route, new_result, &dump,
                                  "route dump disturbed by route changes too often",
                                  NULL) == 0) {
            result = dump.result;
            dump.result = NULL;
        }
    }
    Py_XDECREF(dump.result);
    Py_XDECREF(dump.defaults);
    portolan_netlink_close(&nl);
    return result;
}
