/* interfaces() and ifaddresses(): the interface list and the addresses of
   one interface, answered from the process's snapshot (snapshot.c) where
   there is one the call may use, and otherwise asked of the kernel over
   rtnetlink by the call itself, as below.

   The entries are those the C library's interface listing makes of the
   same replies: one link-layer entry per link (its address and broadcast
   address, no netmask), then one entry per address, named by the
   address's label where it has one (IPv4 aliases such as "eth0:1") and by
   its link otherwise, with the link's flags; each address attribute is
   placed as that listing places it, so that the results are the same.
   ifaddresses asks only about the one link it is given, so that listing
   every interface costs time in proportion to their number. */
#include "listing.h"
#include "snapshot.h"

#include <errno.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netdb.h>
#include <netpacket/packet.h>
#include <stddef.h>
#include <stdio.h>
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
   A link-local IPv6 address is followed by '%' and its scope: scope_name
   when that is not NULL, else what getnameinfo finds for the scope index
   (a question to the kernel of its own).
   Returns 1 if there is a text, 0 if not. */
static int format_address(const struct sockaddr *addr, char *text, const char *scope_name)
{
    if (addr == NULL || addr->sa_family == AF_UNSPEC)
        return 0;
    if (scope_name != NULL && addr->sa_family == AF_INET6) {
        const struct sockaddr_in6 *in6 = (const struct sockaddr_in6 *)addr;
        if (in6->sin6_scope_id != 0
            && (IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr)
                || IN6_IS_ADDR_MC_LINKLOCAL(&in6->sin6_addr))
            && inet_ntop(AF_INET6, &in6->sin6_addr, text, PORTOLAN_TEXT_SIZE) != NULL) {
            size_t length = strlen(text);
            snprintf(text + length, PORTOLAN_TEXT_SIZE - length, "%%%s", scope_name);
            return 1;
        }
    }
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

/* The keys of an entry dict, made once: "addr", "netmask", "broadcast"
   and "peer". */
enum { KEY_ADDR, KEY_NETMASK, KEY_BROADCAST, KEY_PEER, KEY_COUNT };
static PyObject *entry_keys[KEY_COUNT];

int portolan_make_entry_keys(void)
{
    static const char *const texts[KEY_COUNT] = {"addr", "netmask", "broadcast", "peer"};
    for (int i = 0; i < KEY_COUNT; i++)
        if (entry_keys[i] == NULL
            && (entry_keys[i] = PyUnicode_InternFromString(texts[i])) == NULL)
            return -1;
    return 0;
}

/* Stores the text of addr under key in entry, if addr has one. */
static int set_address(PyObject *entry, PyObject *key, const struct sockaddr *addr,
                       const char *scope_name)
{
    char text[PORTOLAN_TEXT_SIZE];
    if (!format_address(addr, text, scope_name))
        return 0;
    PyObject *value = portolan_system_str(text);
    if (value == NULL)
        return -1;
    int failed = PyDict_SetItem(entry, key, value);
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


int portolan_add_entry(PyObject *result, const struct entry *e, const char *scope_name)
{
    if (!e->has_addr)
        return 0;
    PyObject *entry = PyDict_New();
    if (entry == NULL)
        return -1;
    PyObject *third = entry_keys[(e->flags & (IFF_POINTOPOINT | IFF_LOOPBACK)) ? KEY_PEER
                                                                               : KEY_BROADCAST];
    if (set_address(entry, entry_keys[KEY_ADDR], &e->addr.sa, scope_name) < 0
        || set_address(entry, entry_keys[KEY_NETMASK], e->has_netmask ? &e->netmask.sa : NULL,
                       scope_name) < 0
        || set_address(entry, third, e->has_broadcast ? &e->broadcast.sa : NULL, scope_name) < 0) {
        Py_DECREF(entry);
        return -1;
    }
    if (PyDict_GET_SIZE(entry) == 0) {
        Py_DECREF(entry);
        return 0;
    }
    return portolan_append_to_family(result, e->addr.sa.sa_family, entry);
}

/* Copies a name attribute into name (NAME_MAX_LENGTH + 1 bytes), cut at
   its first NUL.  Returns 0 if the attribute is too long for any name. */
static int copy_name(const struct rtattr *attr, char *name)
{
    size_t payload = RTA_PAYLOAD(attr);
    if (payload > NAME_MAX_LENGTH + 1)
        return 0;
    memcpy(name, RTA_DATA(attr), payload);
    name[payload] = '\0';
    return 1;
}

static void put_link_address(union address_store *store, const struct ifinfomsg *info,
                             const struct rtattr *attr)
{
    size_t payload = RTA_PAYLOAD(attr);
    store->ll.sll_family = AF_PACKET;
    store->ll.sll_ifindex = info->ifi_index;
    store->ll.sll_hatype = info->ifi_type;
    store->ll.sll_halen = (unsigned char)payload;
    memcpy(store->bytes + offsetof(struct sockaddr_ll, sll_addr), RTA_DATA(attr), payload);
}

/* Reads an RTM_NEWLINK message into link; other messages leave it alone. */
int portolan_read_link(void *context, const struct nlmsghdr *message)
{
    struct link *link = context;
    if (message->nlmsg_type != RTM_NEWLINK
        || message->nlmsg_len < NLMSG_LENGTH(sizeof(struct ifinfomsg)))
        return 0;
    const struct ifinfomsg *info = NLMSG_DATA(message);
    memset(link, 0, sizeof *link);
    link->found = 1;
    link->index = info->ifi_index;
    link->entry.flags = info->ifi_flags;
    size_t left;
    for (const struct rtattr *attr = portolan_first_attr(message, sizeof *info, &left);
         attr != NULL; attr = portolan_next_attr(attr, &left)) {
        switch (attr->rta_type) {
        case IFLA_ADDRESS:
            if (RTA_PAYLOAD(attr) <= LINK_ADDRESS_MAX) {
                put_link_address(&link->entry.addr, info, attr);
                link->entry.has_addr = 1;
            }
            break;
        case IFLA_BROADCAST:
            if (RTA_PAYLOAD(attr) <= LINK_ADDRESS_MAX) {
                put_link_address(&link->entry.broadcast, info, attr);
                link->entry.has_broadcast = 1;
            }
            break;
        case IFLA_IFNAME:
            link->has_name = copy_name(attr, link->name);
            break;
        }
    }
    return 0;
}

/* Writes an address attribute of the given family into store; for a
   link-local IPv6 address the scope is the address's link.  An address of
   the wrong size leaves the store's address zero, as it is. */
static void put_address(union address_store *store, int family, const struct rtattr *attr,
                        uint32_t index)
{
    size_t payload = RTA_PAYLOAD(attr);
    store->sa.sa_family = family;
    switch (family) {
    case AF_INET:
        if (payload == sizeof store->in.sin_addr)
            memcpy(&store->in.sin_addr, RTA_DATA(attr), payload);
        break;
    case AF_INET6:
        if (payload == sizeof store->in6.sin6_addr) {
            memcpy(&store->in6.sin6_addr, RTA_DATA(attr), payload);
            if (IN6_IS_ADDR_LINKLOCAL(&store->in6.sin6_addr)
                || IN6_IS_ADDR_MC_LINKLOCAL(&store->in6.sin6_addr))
                store->in6.sin6_scope_id = index;
        }
        break;
    default:
        if (payload <= sizeof store->bytes - offsetof(struct sockaddr, sa_data))
            memcpy(store->sa.sa_data, RTA_DATA(attr), payload);
        break;
    }
}

/* Reads an RTM_NEWADDR message into address.  Returns 0 if it is none. */
int portolan_read_address(const struct nlmsghdr *message, struct address *address)
{
    if (message->nlmsg_type != RTM_NEWADDR
        || message->nlmsg_len < NLMSG_LENGTH(sizeof(struct ifaddrmsg)))
        return 0;
    const struct ifaddrmsg *info = NLMSG_DATA(message);
    struct entry *e = &address->entry;
    memset(address, 0, sizeof *address);
    address->index = info->ifa_index;
    size_t left;
    for (const struct rtattr *attr = portolan_first_attr(message, sizeof *info, &left);
         attr != NULL; attr = portolan_next_attr(attr, &left)) {
        switch (attr->rta_type) {
        case IFA_ADDRESS:
            /* The local address, or, after it, the peer of a point-to-
               point address. */
            if (e->has_addr) {
                e->has_broadcast = 1;
                put_address(&e->broadcast, info->ifa_family, attr, info->ifa_index);
            } else {
                e->has_addr = 1;
                put_address(&e->addr, info->ifa_family, attr, info->ifa_index);
            }
            break;
        case IFA_LOCAL:
            /* With IFA_LOCAL present, the IFA_ADDRESS before it was the
               peer: it moves to the broadcast or peer place. */
            if (e->has_addr) {
                e->broadcast = e->addr;
                e->has_broadcast = 1;
                memset(&e->addr, 0, sizeof e->addr);
            }
            e->has_addr = 1;
            put_address(&e->addr, info->ifa_family, attr, info->ifa_index);
            break;
        case IFA_BROADCAST:
            /* A broadcast address takes the place of the peer that a copy
               of the local address may have put there. */
            if (e->has_broadcast)
                memset(&e->broadcast, 0, sizeof e->broadcast);
            e->has_broadcast = 1;
            put_address(&e->broadcast, info->ifa_family, attr, info->ifa_index);
            break;
        case IFA_LABEL:
            address->has_label = copy_name(attr, address->label);
            break;
        }
    }

    /* The netmask, from the prefix length. */
    int family = e->addr.sa.sa_family;
    if (e->has_addr && family != AF_UNSPEC && family != AF_PACKET) {
        e->has_netmask = 1;
        e->netmask.sa.sa_family = family;
        unsigned char *mask = NULL;
        unsigned int prefix = info->ifa_prefixlen, max_prefix = 0;
        if (family == AF_INET) {
            mask = (unsigned char *)&e->netmask.in.sin_addr;
            max_prefix = 32;
        } else if (family == AF_INET6) {
            mask = (unsigned char *)&e->netmask.in6.sin6_addr;
            max_prefix = 128;
        }
        if (mask != NULL) {
            if (prefix > max_prefix)
                prefix = max_prefix;
            memset(mask, 0xff, prefix / 8);
            if (prefix % 8)
                mask[prefix / 8] = (unsigned char)(0xff << (8 - prefix % 8));
        }
    }
    return 1;
}

/* Appends an attribute to the request that header starts; the caller has
   made room for it. */
static void add_attr(struct nlmsghdr *header, unsigned short type, const void *data, size_t size)
{
    struct rtattr *attr = (struct rtattr *)((char *)header + NLMSG_ALIGN(header->nlmsg_len));
    attr->rta_type = type;
    attr->rta_len = RTA_LENGTH(size);
    memcpy(RTA_DATA(attr), data, size);
    header->nlmsg_len = NLMSG_ALIGN(header->nlmsg_len) + RTA_SPACE(size);
}

/* Fills in a dump of every link, or a request for one link by index, or by
   name when name is not NULL.  The kernel is asked to leave statistics out
   where it can, since nothing here reads them. */
void portolan_link_request(struct link_request *request, int dump, int index,
                           const char *name, size_t name_length)
{
    memset(request, 0, sizeof *request);
    request->header.nlmsg_len = NLMSG_LENGTH(sizeof request->info);
    request->header.nlmsg_type = RTM_GETLINK;
    request->header.nlmsg_flags = NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0);
    request->info.ifi_family = AF_UNSPEC;
    request->info.ifi_index = index;
    uint32_t mask = RTEXT_FILTER_SKIP_STATS;
    add_attr(&request->header, IFLA_EXT_MASK, &mask, sizeof mask);
    if (name != NULL) {
        char terminated[NAME_MAX_LENGTH + 1];
        memcpy(terminated, name, name_length);
        terminated[name_length] = '\0';
        add_attr(&request->header, IFLA_IFNAME, terminated, name_length + 1);
    }
}

/* A dump of the addresses of family (AF_UNSPEC: all), of link index only
   if it is not 0 and the kernel checks strictly; without strict checking
   the kernel ignores the filter, and the readers check the index. */
void portolan_address_request(struct address_request *request, int family, uint32_t index)
{
    memset(request, 0, sizeof *request);
    request->header.nlmsg_len = sizeof *request;
    request->header.nlmsg_type = RTM_GETADDR;
    request->header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request->info.ifa_family = family;
    request->info.ifa_index = index;
}

/* interfaces(): the names of the links in the kernel's order, then the
   labels of addresses that name no link, in the order of the addresses. */
struct name_listing {
    PyObject *names;
    PyObject *labels;   /* of the current address dump, repeats included */
};

static int reset_names(void *context)
{
    struct name_listing *listing = context;
    return PyList_SetSlice(listing->names, 0, PY_SSIZE_T_MAX, NULL);
}

static int reset_labels(void *context)
{
    struct name_listing *listing = context;
    return PyList_SetSlice(listing->labels, 0, PY_SSIZE_T_MAX, NULL);
}

int portolan_append_name(PyObject *list, const char *name)
{
    PyObject *str = portolan_system_str(name);
    if (str == NULL)
        return -1;
    int failed = PyList_Append(list, str);
    Py_DECREF(str);
    return failed;
}

static int collect_link_name(void *context, const struct nlmsghdr *message)
{
    struct name_listing *listing = context;
    struct link link;
    link.found = 0;
    portolan_read_link(&link, message);
    if (!link.found || !link.has_name)
        return 0;
    return portolan_append_name(listing->names, link.name);
}

static int collect_label(void *context, const struct nlmsghdr *message)
{
    struct name_listing *listing = context;
    struct address address;
    if (!portolan_read_address(message, &address) || !address.has_label)
        return 0;
    return portolan_append_name(listing->labels, address.label);
}

/* Appends to unique the names of list not yet in seen, in their order. */
int portolan_add_unique(PyObject *unique, PyObject *seen, PyObject *list)
{
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); i++) {
        PyObject *name = PyList_GET_ITEM(list, i);
        Py_ssize_t before = PySet_GET_SIZE(seen);
        if (PySet_Add(seen, name) < 0)
            return -1;
        if (PySet_GET_SIZE(seen) != before && PyList_Append(unique, name) < 0)
            return -1;
    }
    return 0;
}

PyObject *portolan_interfaces(PyObject *Py_UNUSED(module), PyObject *Py_UNUSED(unused))
{
    PyObject *known = portolan_snapshot_interfaces();
    if (known != NULL || PyErr_Occurred())
        return known;
    struct portolan_netlink nl;
    struct name_listing listing = {PyList_New(0), PyList_New(0)};
    PyObject *seen = PySet_New(NULL);
    PyObject *unique = PyList_New(0);
    PyObject *result = NULL;
    if (portolan_netlink_open(&nl, LISTING_BUFFER, 0, 1) < 0
        || listing.names == NULL || listing.labels == NULL || seen == NULL || unique == NULL)
        goto done;

    struct link_request links;
    portolan_link_request(&links, 1, 0, NULL, 0);
    if (portolan_netlink_dump(&nl, &links.header, collect_link_name, reset_names, &listing,
                              "interface dump disturbed by changes too often", NULL) < 0)
        goto done;
    /* Only IPv4 addresses carry labels. */
    struct address_request addresses;
    portolan_address_request(&addresses, AF_INET, 0);
    if (portolan_netlink_dump(&nl, &addresses.header, collect_label, reset_labels, &listing,
                              "address dump disturbed by changes too often", NULL) < 0)
        goto done;
    /* Each name once, where it first appears: the C library lists every
       link, then every address under its label or link name. */
    if (portolan_add_unique(unique, seen, listing.names) < 0
        || portolan_add_unique(unique, seen, listing.labels) < 0)
        goto done;
    result = unique;
    unique = NULL;

done:
    portolan_netlink_close(&nl);
    Py_XDECREF(listing.names);
    Py_XDECREF(listing.labels);
    Py_XDECREF(seen);
    Py_XDECREF(unique);
    return result;
}

/* ifaddresses(): the entries named wanted. */
struct address_listing {
    PyObject *result;
    const char *wanted;
    const struct link *link;    /* the link named wanted, when there is one */
    PyObject *labelled;         /* otherwise: messages of addresses labelled wanted */
};

/* Starts the result afresh with the link's own entry. */
static int reset_link_entries(void *context)
{
    struct address_listing *listing = context;
    PyDict_Clear(listing->result);
    return portolan_add_entry(listing->result, &listing->link->entry, NULL);
}

/* The addresses of the link: those of its index, named by their label
   where they have one, else by the link. */
static int collect_link_address(void *context, const struct nlmsghdr *message)
{
    struct address_listing *listing = context;
    struct address address;
    if (!portolan_read_address(message, &address)
        || address.index != (uint32_t)listing->link->index)
        return 0;
    if (address.has_label && strcmp(address.label, listing->wanted) != 0)
        return 0;
    address.entry.flags = listing->link->entry.flags;
    return portolan_add_entry(listing->result, &address.entry, NULL);
}

static int reset_labelled(void *context)
{
    struct address_listing *listing = context;
    return PyList_SetSlice(listing->labelled, 0, PY_SSIZE_T_MAX, NULL);
}

/* Keeps a copy of each message of an address labelled wanted: their
   links' flags are asked for after the dump. */
static int collect_labelled(void *context, const struct nlmsghdr *message)
{
    struct address_listing *listing = context;
    struct address address;
    if (!portolan_read_address(message, &address) || !address.has_label
        || strcmp(address.label, listing->wanted) != 0)
        return 0;
    PyObject *copy = PyBytes_FromStringAndSize((const char *)message, message->nlmsg_len);
    if (copy == NULL)
        return -1;
    int failed = PyList_Append(listing->labelled, copy);
    Py_DECREF(copy);
    return failed;
}

/* Asks for one link, by index or by name.  Returns 1 with link filled in,
   0 if there is no such link, -1 with an exception set. */
static int ask_link(struct portolan_netlink *nl, struct link *link, int index,
                    const char *name, size_t name_length)
{
    struct link_request request;
    portolan_link_request(&request, 0, index, name, name_length);
    link->found = 0;
    int refusal = 0;
    switch (portolan_netlink_ask(nl, &request.header, portolan_read_link, link, &refusal)) {
    case PORTOLAN_NETLINK_FAILED:
        return -1;
    case PORTOLAN_NETLINK_REFUSED:
        if (refusal == ENODEV)
            return 0;
        portolan_set_errno(refusal);
        return -1;
    default:
        return link->found;
    }
}

/* The entries of addresses labelled wanted, which names no link: each
   with the flags of its own link.  Returns 1 if there was any, 0 if not,
   -1 with an exception set. */
static int labelled_entries(struct portolan_netlink *nl, struct address_listing *listing)
{
    struct address_request request;
    portolan_address_request(&request, AF_UNSPEC, 0);
    listing->labelled = PyList_New(0);
    if (listing->labelled == NULL
        || portolan_netlink_dump(nl, &request.header, collect_labelled, reset_labelled, listing,
                                 "address dump disturbed by changes too often", NULL) < 0)
        return -1;
    int found = 0;
    struct link link = {0};
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(listing->labelled); i++) {
        struct address address;
        portolan_read_address((const struct nlmsghdr *)PyBytes_AS_STRING(
                                  PyList_GET_ITEM(listing->labelled, i)), &address);
        if (!link.found || (uint32_t)link.index != address.index) {
            int known = ask_link(nl, &link, (int)address.index, NULL, 0);
            if (known < 0)
                return -1;
            /* A link gone since the dump took its addresses with it. */
            if (!known || (uint32_t)link.index != address.index) {
                link.found = 0;
                continue;
            }
        }
        found = 1;
        address.entry.flags = link.entry.flags;
        if (portolan_add_entry(listing->result, &address.entry, NULL) < 0)
            return -1;
    }
    return found;
}

/* The entries named wanted (wanted_length bytes): those of the link of
   that name, or else those of addresses labelled so.  Returns 1 if there
   was any entry of that name, 0 if not, -1 with an exception set. */
static int named_entries(struct address_listing *listing, size_t wanted_length)
{
    struct portolan_netlink nl;
    int found = -1;
    if (portolan_netlink_open(&nl, LISTING_BUFFER, 1, 1) < 0)
        goto done;
    struct link link;
    found = ask_link(&nl, &link, 0, listing->wanted, wanted_length);
    /* The kernel finds a link by an alternative name too; the listing
       knows it by its own name only. */
    if (found > 0 && (!link.has_name || strcmp(link.name, listing->wanted) != 0 || link.index <= 0))
        found = 0;
    if (found > 0) {
        listing->link = &link;
        struct address_request request;
        portolan_address_request(&request, AF_UNSPEC, nl.strict ? (uint32_t)link.index : 0);
        int refusal = 0;
        int end = portolan_netlink_dump(&nl, &request.header, collect_link_address,
                                        reset_link_entries, listing,
                                        "address dump disturbed by changes too often",
                                        &refusal);
        listing->link = NULL;
        if (end < 0)
            found = -1;
        else if (end > 0 && refusal == ENODEV)
            found = 0;      /* the link went away meanwhile */
        else if (end > 0) {
            portolan_set_errno(refusal);
            found = -1;
        }
    } else if (found == 0) {
        found = labelled_entries(&nl, listing);
    }

done:
    portolan_netlink_close(&nl);
    return found;
}

PyObject *portolan_ifaddresses(PyObject *Py_UNUSED(module), PyObject *args)
{
    PyObject *name;
    if (!PyArg_ParseTuple(args, "O&:ifaddresses", name_converter, &name))
        return NULL;
    struct address_listing listing = {NULL, PyBytes_AS_STRING(name), NULL, NULL};
    size_t wanted_length = (size_t)PyBytes_GET_SIZE(name);
    int found = 0;
    if (wanted_length <= NAME_MAX_LENGTH) {
        found = portolan_snapshot_ifaddresses(listing.wanted, wanted_length, &listing.result);
        if (found == PORTOLAN_SNAPSHOT_UNUSABLE) {
            listing.result = PyDict_New();
            found = listing.result == NULL ? -1 : named_entries(&listing, wanted_length);
        }
    }
    Py_XDECREF(listing.labelled);
    Py_DECREF(name);
    if (found <= 0) {
        Py_XDECREF(listing.result);
        if (found == 0)
            PyErr_SetString(PyExc_ValueError, "You must specify a valid interface name.");
        return NULL;
    }
    return listing.result;
}
