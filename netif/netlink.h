/* The rtnetlink conversation shared by gateways(), interfaces() and
   ifaddresses(): a socket of our own, requests with increasing sequence
   numbers, and replies read with every check that a datagram and its
   messages need before their contents are used. */
#ifndef PORTOLAN_NETLINK_H
#define PORTOLAN_NETLINK_H

#include "portolan.h"

#include <linux/netlink.h>
#include <stddef.h>
#include <stdint.h>

struct portolan_netlink {
    int fd;
    uint32_t port;      /* the socket's port id, assigned by the kernel */
    uint32_t seq;       /* the sequence number of the last request */
    int strict;         /* the kernel checks requests strictly and applies their filters */
    int grow;           /* the buffer grows to hold any datagram */
    int quiet;          /* an interrupted call is made again without running
                           the interpreter's signal handlers */
    char *buffer;
    size_t size;
};

/* Opens an rtnetlink socket with a receive buffer of size bytes.  With
   strict, asks the kernel to check requests strictly, which makes it
   honour the filters in a dump request; nl->strict tells whether it
   agreed (kernels before 4.20 do not know the option).  With grow, the
   length of each datagram is looked at before it is read, and the buffer
   made bigger for one that would not fit (the kernel makes a datagram as
   big as its biggest message needs); without, such a datagram raises
   OSError("netlink message truncated").  Returns 0, or -1 with an
   exception set; portolan_netlink_close is due in both cases. */
int portolan_netlink_open(struct portolan_netlink *nl, size_t size, int strict, int grow);
void portolan_netlink_close(struct portolan_netlink *nl);

/* Called for each message that answers the current request, other than
   the done and error messages.  Returns 0, or -1 with an exception set. */
typedef int (*portolan_netlink_handler)(void *context, const struct nlmsghdr *message);

enum portolan_netlink_end {
    PORTOLAN_NETLINK_FAILED = -1,   /* an exception is set */
    PORTOLAN_NETLINK_COMPLETE,
    PORTOLAN_NETLINK_DISTURBED,     /* a dump that changes disturbed */
    PORTOLAN_NETLINK_REFUSED,       /* the kernel answered with an error */
};

/* Sends request, whose length, type, flags and body the caller has set,
   under the next sequence number, then reads the answer: for a dump
   (NLM_F_DUMP in the flags) every reply up to the done message, for any
   other request its one reply.  Each answering message goes to handler,
   until the dump turns out disturbed; the rest of a disturbed dump is read
   and dropped.  On PORTOLAN_NETLINK_REFUSED, *refusal is the kernel's
   errno (from an error message or a failed dump's done message). */
enum portolan_netlink_end portolan_netlink_ask(struct portolan_netlink *nl,
                                               struct nlmsghdr *request,
                                               portolan_netlink_handler handler,
                                               void *context, int *refusal);

/* A whole dump: reset(context) drops what an earlier attempt collected,
   then the request is asked; a disturbed dump is asked again, at most
   PORTOLAN_DUMP_ATTEMPTS times, and then fails with OSError(EAGAIN,
   disturbed_text).  A refusal raises OSError from the kernel's errno,
   unless refusal is not NULL: then it is stored there and 1 returned.
   Returns 0 when complete, 1 when refused, -1 with an exception set. */
#define PORTOLAN_DUMP_ATTEMPTS 10
int portolan_netlink_dump(struct portolan_netlink *nl, struct nlmsghdr *request,
                          portolan_netlink_handler handler, int (*reset)(void *context),
                          void *context, const char *disturbed_text, int *refusal);

/* Walks the attributes that follow a message's fixed header of
   header_size bytes; every attribute is checked to lie within the
   message.  Use as:
     for (const struct rtattr *a = portolan_first_attr(m, size, &left); a != NULL;
          a = portolan_next_attr(a, &left)) */
struct rtattr;
const struct rtattr *portolan_first_attr(const struct nlmsghdr *message, size_t header_size,
                                         size_t *left);
const struct rtattr *portolan_next_attr(const struct rtattr *attr, size_t *left);

/* Raises OSError from errno value error. */
void portolan_set_errno(int error);

#endif
