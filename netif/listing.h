/* The interface listing's pieces shared by the answers asked of the kernel
   call by call (addresses.c) and those read from the process's snapshot
   (snapshot.c): entries as the C library's interface listing makes them,
   the readers of link and address messages, and the requests for them. */
#ifndef PORTOLAN_LISTING_H
#define PORTOLAN_LISTING_H

#include "netlink.h"

#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>

/* Room for the replies of a link or address dump: the kernel fills its
   dump datagrams up to the size of the reader's buffer, at most 32 KiB.
   A link described at greater length (many alternative names) comes in a
   datagram of its own size, for which the buffer grows. */
#define LISTING_BUFFER 32768

/* The longest link-layer address a link can have (MAX_ADDR_LEN). */
#define LINK_ADDRESS_MAX 32

/* The longest name an entry can carry: a link name or an address label
   of at most IFNAMSIZ - 1 bytes and its terminating NUL. */
#define NAME_MAX_LENGTH (IFNAMSIZ - 1)

/* One socket address of an entry, large enough for every kind of address
   the kernel reports (a link-layer address of up to 32 bytes included). */
union address_store {
    struct sockaddr sa;
    struct sockaddr_in in;
    struct sockaddr_in6 in6;
    struct sockaddr_ll ll;
    unsigned char bytes[offsetof(struct sockaddr_ll, sll_addr) + LINK_ADDRESS_MAX];
};

/* One entry of the listing: an address with its netmask and its
   broadcast or peer address, each present or not, and the link's flags. */
struct entry {
    union address_store addr, netmask, broadcast;
    int has_addr, has_netmask, has_broadcast;
    unsigned int flags;
};

/* A link as an RTM_NEWLINK message describes it. */
struct link {
    int found;
    int index;
    int has_name;
    char name[NAME_MAX_LENGTH + 2];
    struct entry entry;     /* its link-layer entry */
};

/* An address as an RTM_NEWADDR message describes it. */
struct address {
    uint32_t index;         /* its link */
    int has_label;
    char label[NAME_MAX_LENGTH + 2];
    struct entry entry;     /* without the link's flags */
};

/* A request about links, with room for its attributes. */
struct link_request {
    struct nlmsghdr header;
    struct ifinfomsg info;
    char attrs[RTA_SPACE(sizeof(uint32_t)) + RTA_SPACE(NAME_MAX_LENGTH + 1)];
};

struct address_request {
    struct nlmsghdr header;
    struct ifaddrmsg info;
};

/* Appends the entry's dict to its family's list in result, unless it has
   no address or nothing of it can be written.  A link-local IPv6 address
   is written with the name scope_name as its scope when that is not NULL,
   else with the name the kernel gives its link now. */
int portolan_add_entry(PyObject *result, const struct entry *e, const char *scope_name);

/* Reads an RTM_NEWLINK message into link (a struct link); other messages
   leave it alone.  Always returns 0: a netlink handler. */
int portolan_read_link(void *link, const struct nlmsghdr *message);

/* Reads an RTM_NEWADDR message into address.  Returns 0 if it is none. */
int portolan_read_address(const struct nlmsghdr *message, struct address *address);

/* Fills in a dump of every link, or a request for one link by index, or by
   name when name is not NULL. */
void portolan_link_request(struct link_request *request, int dump, int index,
                           const char *name, size_t name_length);

/* A dump of the addresses of family (AF_UNSPEC: all), of link index only
   if it is not 0 and the kernel checks strictly. */
void portolan_address_request(struct address_request *request, int family, uint32_t index);

/* Appends the str of name to list.  Returns 0, or -1 with an exception set. */
int portolan_append_name(PyObject *list, const char *name);

/* Appends to unique the names of list not yet in seen, in their order. */
int portolan_add_unique(PyObject *unique, PyObject *seen, PyObject *list);

#endif
