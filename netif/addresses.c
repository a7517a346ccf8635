/* interfaces() and ifaddresses(): the interface list and the addresses of
   one interface, both read from the C library's getifaddrs. */
#include "portolan.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netpacket/packet.h>
#include <stddef.h>
#include <string.h>
#include <sys/socket.h>

PyObject *portolan_system_str(const char *text)
{
    return PyUnicode_DecodeFSDefault(text);
}

int portolan_append_to_family(PyObject *dict, int family, PyObject *item)
{
    PyObject *key = PyLong_FromLong(family);
    if (key == NULL)
        goto error;
    PyObject *list = PyDict_GetItemWithError(dict, key);
    if (list != NULL) {
        int failed = PyList_Append(list, item);
        Py_DECREF(key);
        Py_DECREF(item);
        return failed;
    }
    if (PyErr_Occurred())
        goto error;
    list = PyList_New(1);
    if (list == NULL)
        goto error;
    PyList_SET_ITEM(list, 0, item);
    int failed = PyDict_SetItem(dict, key, list);
    Py_DECREF(key);
    Py_DECREF(list);
    return failed;

error:
    Py_XDECREF(key);
    Py_DECREF(item);
    return -1;
}

/* The length getnameinfo is told for an address of family: the size of
   that family's socket address, where it differs from struct sockaddr. */
static socklen_t sockaddr_length(int family)
{
    switch (family) {
    case 8:  return 12;   /* ATM PVC */
    case 10: return 28;   /* IPv6 */
    case 12: return 26;   /* DECnet */
    case 17: return 20;   /* packet */
    case 18: return 32;
    case 20: return 44;   /* ATM SVC */
    case 23: return 36;   /* IrDA */
    default: return 16;
    }
}

/* Writes the text of addr into text (PORTOLAN_TEXT_SIZE bytes): the
   numeric host, or, for a family getnameinfo does not know, the address
   bytes as lowercase hex pairs joined by ':' (for a packet address its
   link-layer address, so that a hardware address reads aa:bb:cc:dd:ee:ff).
   Returns 1 if there is a text, 0 if not. */
static int format_address(const struct sockaddr *addr, char *text)
{
    if (addr == NULL || addr->sa_family == AF_UNSPEC)
        return 0;
    socklen_t length = sockaddr_length(addr->sa_family);
    if (getnameinfo(addr, length, text, PORTOLAN_TEXT_SIZE, NULL, 0, NI_NUMERICHOST) == 0)
        return text[0] != '\0';

    const unsigned char *bytes;
    size_t count;
    if (addr->sa_family == AF_PACKET) {
        const struct sockaddr_ll *ll = (const struct sockaddr_ll *)addr;
        /* Read through a byte pointer: the C library keeps link-layer
           addresses longer than sll_addr's eight bytes behind it. */
        bytes = (const unsigned char *)addr + offsetof(struct sockaddr_ll, sll_addr);
        count = ll->sll_halen;
    } else {
        bytes = (const unsigned char *)addr + offsetof(struct sockaddr, sa_data);
        count = length - offsetof(struct sockaddr, sa_data);
    }
    if (count == 0 || 3 * count > PORTOLAN_TEXT_SIZE)
        return 0;
    static const char hex[] = "0123456789abcdef";
    char *out = text;
    for (size_t i = 0; i < count; i++) {
        *out++ = hex[bytes[i] >> 4];
        *out++ = hex[bytes[i] & 0xf];
        *out++ = ':';
    }
    out[-1] = '\0';
    return 1;
}

PyObject *portolan_interfaces(PyObject *Py_UNUSED(module), PyObject *Py_UNUSED(unused))
{
    struct ifaddrs *addrs;
    PyObject *seen = NULL;
    PyObject *names = PyList_New(0);
    if (names == NULL)
        return NULL;
    if (getifaddrs(&addrs) < 0) {
        Py_DECREF(names);
        return PyErr_SetFromErrno(PyExc_OSError);
    }
    /* A set beside the list keeps the duplicate check constant-time: the
       C library lists each interface once per address. */
    seen = PySet_New(NULL);
    if (seen == NULL)
        goto error;
    const char *previous = NULL;
    for (const struct ifaddrs *a = addrs; a != NULL; a = a->ifa_next) {
        if (a->ifa_name == NULL)
            continue;
        if (previous != NULL && strncmp(previous, a->ifa_name, IFNAMSIZ) == 0)
            continue;
        previous = a->ifa_name;
        PyObject *name = portolan_system_str(a->ifa_name);
        if (name == NULL)
            goto error;
        Py_ssize_t before = PySet_GET_SIZE(seen);
        int failed = PySet_Add(seen, name) < 0
                     || (PySet_GET_SIZE(seen) != before && PyList_Append(names, name) < 0);
        Py_DECREF(name);
        if (failed)
            goto error;
    }
    freeifaddrs(addrs);
    Py_DECREF(seen);
    return names;

error:
    freeifaddrs(addrs);
    Py_XDECREF(seen);
    Py_DECREF(names);
    return NULL;
}

/* Stores the text of addr under key in entry, if addr has one. */
static int set_address(PyObject *entry, const char *key, const struct sockaddr *addr)
{
    char text[PORTOLAN_TEXT_SIZE];
    if (!format_address(addr, text))
        return 0;
    PyObject *value = portolan_system_str(text);
    if (value == NULL)
        return -1;
    int failed = PyDict_SetItemString(entry, key, value);
    Py_DECREF(value);
    return failed;
}

/* Takes an interface name as a str and gives its bytes, encoded as
   interfaces() decodes them, so that every name it lists can be asked
   for; the errors are those of the "s" format. */
static int name_converter(PyObject *arg, void *address)
{
    if (!PyUnicode_Check(arg)) {
        PyErr_Format(PyExc_TypeError, "ifaddresses() argument must be str, not %.50s",
                     arg == Py_None ? "None" : Py_TYPE(arg)->tp_name);
        return 0;
    }
    PyObject *bytes = PyUnicode_EncodeFSDefault(arg);
    if (bytes == NULL)
        return 0;
    if (strlen(PyBytes_AS_STRING(bytes)) != (size_t)PyBytes_GET_SIZE(bytes)) {
        Py_DECREF(bytes);
        PyErr_SetString(PyExc_ValueError, "embedded null character");
        return 0;
    }
    *(PyObject **)address = bytes;
    return 1;
}

PyObject *portolan_ifaddresses(PyObject *Py_UNUSED(module), PyObject *args)
{
    PyObject *name;
    struct ifaddrs *addrs;
    if (!PyArg_ParseTuple(args, "O&:ifaddresses", name_converter, &name))
        return NULL;
    const char *wanted = PyBytes_AS_STRING(name);
    PyObject *result = PyDict_New();
    if (result == NULL) {
        Py_DECREF(name);
        return NULL;
    }
    if (getifaddrs(&addrs) < 0) {
        Py_DECREF(name);
        Py_DECREF(result);
        return PyErr_SetFromErrno(PyExc_OSError);
    }
    int found = 0;
    for (const struct ifaddrs *a = addrs; a != NULL; a = a->ifa_next) {
        if (a->ifa_name == NULL || strcmp(a->ifa_name, wanted) != 0)
            continue;
        found = 1;
        if (a->ifa_addr == NULL)
            continue;
        PyObject *entry = PyDict_New();
        if (entry == NULL)
            goto error;
        const char *third = (a->ifa_flags & (IFF_POINTOPOINT | IFF_LOOPBACK)) ? "peer" : "broadcast";
        if (set_address(entry, "addr", a->ifa_addr) < 0
            || set_address(entry, "netmask", a->ifa_netmask) < 0
            /* ifa_broadaddr and ifa_dstaddr share their storage. */
            || set_address(entry, third, a->ifa_broadaddr) < 0) {
            Py_DECREF(entry);
            goto error;
        }
        if (PyDict_GET_SIZE(entry) == 0) {
            Py_DECREF(entry);
            continue;
        }
        if (portolan_append_to_family(result, a->ifa_addr->sa_family, entry) < 0)
            goto error;
    }
    freeifaddrs(addrs);
    Py_DECREF(name);
    if (!found) {
        Py_DECREF(result);
        PyErr_SetString(PyExc_ValueError, "You must specify a valid interface name.");
        return NULL;
    }
    return result;

error:
    freeifaddrs(addrs);
    Py_DECREF(name);
    Py_DECREF(result);
    return NULL;
}
