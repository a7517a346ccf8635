/* The process's snapshot of its network namespace's links and their
   addresses, from which interfaces() and ifaddresses() answer.

   The first call makes it: a socket subscribed to the kernel's link and
   IPv4 address notification groups, then, for interfaces(), one link
   dump and one address dump through another socket; ifaddresses() asks
   only for the link it is given, which then stays in the snapshot.  The
   kernel queues these notifications before the call that made the change
   returns, so every call first reads what is pending on the subscribed
   socket, without waiting, and applies it; a change made by any process
   before a call is seen by that call.

   A link notification describes the whole link and is applied as it
   comes.  An address notification only marks its link's addresses as
   changed: they are asked for again (that link's only) when an answer
   needs them, because the answers keep the kernel's order of a link's
   addresses, which follows rules of the kernel's own that notifications
   do not tell.  A new link puts the order of the links in doubt in the
   same way, and interfaces() then makes the snapshot afresh.  IPv6
   addresses are not kept: the kernel announces some of them only after
   the call that made them has returned (see read_ipv6), so each answer
   asks for its link's.

   The snapshot is dropped and made afresh when the kernel could not queue
   a notification (the socket's buffer overflowed, ENOBUFS) or one cannot
   be read whole.  It is never used by a thread in another network
   namespace than the snapshot's: such a call asks the kernel itself, as
   does every call while no snapshot can be made.  After fork the child
   shares the subscribed socket; it closes its copy unread and makes its
   own snapshot.

   Threads are serialised by the interpreter lock, which no call here
   releases.  While the snapshot changes no Python code runs: nothing here
   makes a Python object or runs a signal handler; and a call made while a
   result is being built from the snapshot (from a finalizer the garbage
   collector runs) answers without it. */
#include "snapshot.h"
#include "listing.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/if_link.h>
#include <pthread.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef SOL_NETLINK
#define SOL_NETLINK 270
#endif

/* Notifications come one to a message and are small; a link described at
   great length (many alternative names) may not fit, and is taken as a
   lost notification. */
#define NOTIFICATION_BUFFER 65536

/* The most datagrams one call reads before it takes the changes as coming
   faster than they can be followed, and dumps afresh instead. */
#define NOTIFICATION_BATCH 65536

/* A link of the snapshot, with its addresses in the kernel's order. */
struct known_link {
    struct link link;
    struct address *addresses;
    size_t count, capacity;
    size_t relabelled;      /* addresses labelled with another name than the link's */
    int changed;            /* its addresses changed since they were read */
};

/* Links by index or by name: open addressing, linear probing. */
struct table {
    struct known_link **slots;
    size_t size;            /* a power of two, or 0 */
    size_t used;            /* slots holding a link or GONE */
};

static char gone_marker;
#define GONE ((struct known_link *)&gone_marker)

struct snapshot {
    int fd;                 /* subscribed to the notification groups */
    dev_t socket_dev;       /* fd's identity, so that a descriptor closed */
    ino_t socket_ino;       /* behind our back and reused is never read */
    /* For the questions of each answer, kept open.  Its buffer is small,
       which keeps small the datagrams the kernel allocates for it (it
       sizes them by the biggest buffer the reader has given). */
    struct portolan_netlink request;
    dev_t request_dev;
    ino_t request_ino;
    /* The IPv6 addresses of the link asked for, read for each answer. */
    struct address *ipv6;
    size_t ipv6_count, ipv6_capacity;
    pid_t pid;
    unsigned long forks;    /* forks_seen when it was made */
    char namespace[64];     /* the text of the namespace's link in /proc */
    /* The namespace link in /proc of the thread that made the snapshot,
       opened without following it: reading it tells that thread's
       namespace without a walk through /proc. */
    int namespace_link;
    dev_t link_dev;
    ino_t link_ino;
    pthread_t maker;
    char *buffer;
    struct known_link **links;  /* in the kernel's order, unless order_changed */
    size_t count, capacity;
    struct table by_index, by_name;
    size_t changed;         /* links whose addresses changed */
    int order_changed;      /* a link came that the kernel may list elsewhere */
    int complete;           /* it holds every link, not only those asked for */
};

static struct snapshot *current;
static int busy;            /* a call is using current */

/* Counts, in a child, the forks that made it.  A child of fork does not
   always have another process ID than its parent's: a process that is
   the first of its PID namespace (ID 1) forks one into a new namespace
   as ID 1 again. */
static unsigned long forks_seen;
static int fork_handler_set;

static void count_fork(void)
{
    forks_seen++;
}

static size_t hash_name(const char *name)
{
    size_t hash = 2166136261u;
    for (const unsigned char *p = (const unsigned char *)name; *p != '\0'; p++)
        hash = (hash ^ *p) * 16777619u;
    return hash;
}

static size_t hash_index(int index)
{
    return (uint32_t)index * 2654435761u;
}

static size_t link_hash(const struct known_link *k, int by_name)
{
    return by_name ? hash_name(k->link.name) : hash_index(k->link.index);
}

static int table_put(struct table *t, struct known_link *k, int by_name);

/* Makes the table big enough for four times its links, GONE dropped. */
static int table_resize(struct table *t, int by_name)
{
    size_t live = 0;
    for (size_t i = 0; i < t->size; i++)
        live += t->slots[i] != NULL && t->slots[i] != GONE;
    size_t size = 64;
    while (size < 4 * (live + 1))
        size *= 2;
    struct known_link **slots = PyMem_Calloc(size, sizeof *slots);
    if (slots == NULL)
        return -1;
    struct table old = *t;
    t->slots = slots;
    t->size = size;
    t->used = 0;
    for (size_t i = 0; i < old.size; i++)
        if (old.slots[i] != NULL && old.slots[i] != GONE)
            table_put(t, old.slots[i], by_name);
    PyMem_Free(old.slots);
    return 0;
}

/* Adds k; names may repeat for a while, as notifications older than the
   dump are applied on top of it.  Returns 0, or -1 out of memory. */
static int table_put(struct table *t, struct known_link *k, int by_name)
{
    if (2 * (t->used + 1) > t->size && table_resize(t, by_name) < 0)
        return -1;
    size_t mask = t->size - 1;
    for (size_t i = link_hash(k, by_name) & mask;; i = (i + 1) & mask) {
        if (t->slots[i] == NULL || t->slots[i] == GONE) {
            t->used += t->slots[i] == NULL;
            t->slots[i] = k;
            return 0;
        }
    }
}

static void table_remove(struct table *t, const struct known_link *k, int by_name)
{
    if (t->size == 0)
        return;
    size_t mask = t->size - 1;
    for (size_t i = link_hash(k, by_name) & mask; t->slots[i] != NULL; i = (i + 1) & mask) {
        if (t->slots[i] == k) {
            t->slots[i] = GONE;
            return;
        }
    }
}

static struct known_link *find_index(const struct snapshot *s, int index)
{
    const struct table *t = &s->by_index;
    if (t->size == 0)
        return NULL;
    size_t mask = t->size - 1;
    for (size_t i = hash_index(index) & mask; t->slots[i] != NULL; i = (i + 1) & mask)
        if (t->slots[i] != GONE && t->slots[i]->link.index == index)
            return t->slots[i];
    return NULL;
}

static struct known_link *find_name(const struct snapshot *s, const char *name)
{
    const struct table *t = &s->by_name;
    if (t->size == 0)
        return NULL;
    size_t mask = t->size - 1;
    for (size_t i = hash_name(name) & mask; t->slots[i] != NULL; i = (i + 1) & mask)
        if (t->slots[i] != GONE && strcmp(t->slots[i]->link.name, name) == 0)
            return t->slots[i];
    return NULL;
}

static void count_relabelled(struct known_link *k)
{
    k->relabelled = 0;
    for (size_t i = 0; i < k->count; i++)
        k->relabelled += k->addresses[i].has_label
                         && strcmp(k->addresses[i].label, k->link.name) != 0;
}

static void mark_changed(struct snapshot *s, struct known_link *k)
{
    if (!k->changed) {
        k->changed = 1;
        s->changed++;
    }
}

static void mark_read(struct snapshot *s, struct known_link *k)
{
    if (k->changed) {
        k->changed = 0;
        s->changed--;
    }
    count_relabelled(k);
}

/* Appends a link as link describes it.  Returns it, or NULL out of memory. */
static struct known_link *add_link(struct snapshot *s, const struct link *link)
{
    if (s->count == s->capacity) {
        size_t capacity = s->capacity ? 2 * s->capacity : 64;
        struct known_link **links = PyMem_Realloc(s->links, capacity * sizeof *links);
        if (links == NULL)
            return NULL;
        s->links = links;
        s->capacity = capacity;
    }
    struct known_link *k = PyMem_Calloc(1, sizeof *k);
    if (k == NULL)
        return NULL;
    k->link = *link;
    if (table_put(&s->by_index, k, 0) < 0
        || (k->link.has_name && table_put(&s->by_name, k, 1) < 0)) {
        table_remove(&s->by_index, k, 0);
        PyMem_Free(k);
        return NULL;
    }
    s->links[s->count++] = k;
    return k;
}

static void free_link(struct known_link *k)
{
    PyMem_Free(k->addresses);
    PyMem_Free(k);
}

static void remove_link(struct snapshot *s, struct known_link *k)
{
    table_remove(&s->by_index, k, 0);
    if (k->link.has_name)
        table_remove(&s->by_name, k, 1);
    if (k->changed)
        s->changed--;
    for (size_t i = 0; i < s->count; i++) {
        if (s->links[i] == k) {
            memmove(&s->links[i], &s->links[i + 1], (s->count - i - 1) * sizeof *s->links);
            s->count--;
            break;
        }
    }
    free_link(k);
}

/* Takes what link says of k, which may have a new name.  Returns 0, or -1
   out of memory. */
static int update_link(struct snapshot *s, struct known_link *k, const struct link *link)
{
    int renamed = k->link.has_name != link->has_name
                  || (link->has_name && strcmp(k->link.name, link->name) != 0);
    if (renamed && k->link.has_name)
        table_remove(&s->by_name, k, 1);
    k->link = *link;
    if (renamed) {
        count_relabelled(k);
        if (k->link.has_name && table_put(&s->by_name, k, 1) < 0)
            return -1;
    }
    return 0;
}

static int add_address(struct known_link *k, const struct address *address)
{
    if (k->count == k->capacity) {
        size_t capacity = k->capacity ? 2 * k->capacity : 4;
        struct address *addresses = PyMem_Realloc(k->addresses, capacity * sizeof *addresses);
        if (addresses == NULL)
            return -1;
        k->addresses = addresses;
        k->capacity = capacity;
    }
    k->addresses[k->count++] = *address;
    return 0;
}

static void forget_links(struct snapshot *s)
{
    for (size_t i = 0; i < s->count; i++)
        free_link(s->links[i]);
    s->count = 0;
    s->changed = 0;
    PyMem_Free(s->by_index.slots);
    PyMem_Free(s->by_name.slots);
    memset(&s->by_index, 0, sizeof s->by_index);
    memset(&s->by_name, 0, sizeof s->by_name);
}

static int is_file(int fd, dev_t dev, ino_t ino)
{
    struct stat st;
    return fd >= 0 && fstat(fd, &st) == 0 && st.st_dev == dev && st.st_ino == ino;
}

/* Whether the snapshot's sockets are still those it opened. */
static int sockets_are_ours(const struct snapshot *s)
{
    return is_file(s->fd, s->socket_dev, s->socket_ino)
           && is_file(s->request.fd, s->request_dev, s->request_ino);
}

/* Frees s, closing its socket if it is still there to close (in a child
   after fork, its copy of the parent's). */
static void drop(struct snapshot *s)
{
    if (is_file(s->fd, s->socket_dev, s->socket_ino))
        close(s->fd);
    if (is_file(s->namespace_link, s->link_dev, s->link_ino))
        close(s->namespace_link);
    if (!is_file(s->request.fd, s->request_dev, s->request_ino))
        s->request.fd = -1;
    portolan_netlink_close(&s->request);
    PyMem_Free(s->ipv6);
    forget_links(s);
    PyMem_Free(s->links);
    PyMem_Free(s->buffer);
    PyMem_Free(s);
}

#define NAMESPACE_LINK "/proc/thread-self/ns/net"

/* The calling thread's network namespace, as the text of its link in
   /proc, written into text (size bytes): one system call, through s's
   link if s was made by this thread.  Returns 0, or -1 if /proc cannot
   tell. */
static int thread_namespace(const struct snapshot *s, char *text, size_t size)
{
    ssize_t n = -1;
    if (s != NULL && s->namespace_link >= 0 && pthread_equal(s->maker, pthread_self()))
        n = readlinkat(s->namespace_link, "", text, size - 1);
    /* The maker's link reads nothing once that thread has ended, even if
       its thread identifier has been given to another since. */
    if (n < 0)
        n = readlink(NAMESPACE_LINK, text, size - 1);
    if (n <= 0 || (size_t)n >= size - 1)
        return -1;
    text[n] = '\0';
    return 0;
}

/* Whether a link message is a wireless event: wireless drivers send
   their events (a scan done, an association) as RTM_NEWLINK messages that
   carry only the link's name beside the event (IFLA_WIRELESS), which tell
   nothing of the link's addresses. */
static int is_wireless_event(const struct nlmsghdr *message)
{
    size_t left;
    for (const struct rtattr *attr = portolan_first_attr(message, sizeof(struct ifinfomsg), &left);
         attr != NULL; attr = portolan_next_attr(attr, &left))
        if (attr->rta_type == IFLA_WIRELESS)
            return 1;
    return 0;
}

/* Applies one notification.  Returns 0, or -1 if the snapshot cannot
   follow it (a malformed message, no memory). */
static int apply(struct snapshot *s, const struct nlmsghdr *message)
{
    switch (message->nlmsg_type) {
    case RTM_NEWLINK:
    case RTM_DELLINK: {
        if (message->nlmsg_len < NLMSG_LENGTH(sizeof(struct ifinfomsg)))
            return -1;
        const struct ifinfomsg *info = NLMSG_DATA(message);
        /* A bridge tells of its ports in messages of its own family, and
           of a port leaving it with RTM_DELLINK: the link stays. */
        if (info->ifi_family != AF_UNSPEC)
            return 0;
        if (message->nlmsg_type == RTM_NEWLINK && is_wireless_event(message))
            return 0;
        struct known_link *k = find_index(s, info->ifi_index);
        if (message->nlmsg_type == RTM_DELLINK) {
            if (k != NULL)
                remove_link(s, k);
            return 0;
        }
        struct link link;
        link.found = 0;
        portolan_read_link(&link, message);
        if (k != NULL)
            return update_link(s, k, &link);
        /* A link moved in from another namespace may bring addresses;
           the kernel may list it anywhere among the others. */
        k = add_link(s, &link);
        if (k == NULL)
            return -1;
        mark_changed(s, k);
        s->order_changed = 1;
        return 0;
    }
    case RTM_NEWADDR:
    case RTM_DELADDR: {
        if (message->nlmsg_len < NLMSG_LENGTH(sizeof(struct ifaddrmsg)))
            return -1;
        const struct ifaddrmsg *info = NLMSG_DATA(message);
        struct known_link *k = find_index(s, (int)info->ifa_index);
        if (k != NULL)
            mark_changed(s, k);
        return 0;
    }
    case NLMSG_ERROR:
    case NLMSG_DONE:
    case NLMSG_OVERRUN:
        /* Never a notification: the stream is not what it should be. */
        return -1;
    default:
        return 0;
    }
}

/* Reads and applies every pending notification.  Returns 0, or -1 if the
   snapshot missed or could not follow one and must be made afresh. */
static int read_notifications(struct snapshot *s)
{
    for (int datagrams = 0; datagrams < NOTIFICATION_BATCH; datagrams++) {
        struct sockaddr_nl from;
        struct iovec iov = {s->buffer, NOTIFICATION_BUFFER};
        struct msghdr msg = {
            .msg_name = &from, .msg_namelen = sizeof from,
            .msg_iov = &iov, .msg_iovlen = 1,
        };
        ssize_t n = recvmsg(s->fd, &msg, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            /* ENOBUFS: the kernel dropped notifications that did not fit
               the socket's buffer. */
            return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
        }
        if (msg.msg_flags & MSG_TRUNC)
            return -1;
        if (msg.msg_namelen < sizeof from || from.nl_family != AF_NETLINK || from.nl_pid != 0)
            continue;
        const char *at = s->buffer;
        size_t left = (size_t)n;
        while (left > 0) {
            const struct nlmsghdr *message = (const struct nlmsghdr *)at;
            if (left < sizeof *message || message->nlmsg_len < sizeof *message
                || message->nlmsg_len > left)
                return -1;
            if (apply(s, message) < 0)
                return -1;
            size_t step = NLMSG_ALIGN(message->nlmsg_len);
            if (step >= left)
                break;
            at += step;
            left -= step;
        }
    }
    return -1;
}

/* The dumps: into s, through nl. */
struct reading {
    struct snapshot *s;
    struct known_link *only;    /* the link whose addresses are read, or NULL for all */
};

static int reset_links(void *context)
{
    forget_links(((struct reading *)context)->s);
    return 0;
}

static int take_link(void *context, const struct nlmsghdr *message)
{
    struct reading *r = context;
    struct link link;
    link.found = 0;
    portolan_read_link(&link, message);
    if (!link.found || find_index(r->s, link.index) != NULL)
        return 0;
    if (add_link(r->s, &link) == NULL) {
        PyErr_NoMemory();
        return -1;
    }
    return 0;
}

static int reset_addresses(void *context)
{
    struct reading *r = context;
    if (r->only != NULL)
        r->only->count = 0;
    else
        for (size_t i = 0; i < r->s->count; i++)
            r->s->links[i]->count = 0;
    return 0;
}

static int take_address(void *context, const struct nlmsghdr *message)
{
    struct reading *r = context;
    struct address address;
    /* IPv6 addresses are read for each answer instead. */
    if (!portolan_read_address(message, &address) || address.entry.addr.sa.sa_family == AF_INET6)
        return 0;
    struct known_link *k = r->only;
    if (k == NULL)
        k = find_index(r->s, (int)address.index);
    else if ((uint32_t)k->link.index != address.index)
        k = NULL;
    /* The address of a link that came after the link dump: the link's
       notification marks its addresses to be read when it is applied. */
    if (k == NULL)
        return 0;
    if (add_address(k, &address) < 0) {
        PyErr_NoMemory();
        return -1;
    }
    return 0;
}

/* The kernel fills a dump datagram up to the biggest buffer the reader
   has given, unless one message needs more, which no address does: an
   address dump needs no look at a datagram's length before it is read,
   which a link, described at any length, does. */
static void set_address_dump(struct portolan_netlink *nl)
{
    nl->grow = 0;
}

static void set_link_question(struct portolan_netlink *nl)
{
    nl->grow = 1;
}

/* A socket for a dump of every link or address, with room for the
   biggest dump datagrams; closed after use. */
static int open_dump(struct portolan_netlink *nl)
{
    if (portolan_netlink_open(nl, LISTING_BUFFER, 1, 1) < 0)
        return -1;
    nl->quiet = 1;
    return 0;
}

/* Reads the addresses of only (NULL: of every link) afresh, through nl.
   Returns 0, 1 if only is gone (the kernel knows no link of its index),
   or -1 with an exception set. */
static int read_addresses(struct snapshot *s, struct portolan_netlink *nl,
                          struct known_link *only)
{
    /* Without strict checking the kernel dumps every address anyway. */
    if (!nl->strict)
        only = NULL;
    set_address_dump(nl);
    struct reading r = {s, only};
    struct address_request request;
    portolan_address_request(&request, AF_UNSPEC, only != NULL ? (uint32_t)only->link.index : 0);
    int refusal = 0;
    int end = portolan_netlink_dump(nl, &request.header, take_address, reset_addresses, &r,
                                    "address dump disturbed by changes too often", &refusal);
    if (end < 0)
        return -1;
    if (end > 0 && only != NULL && refusal == ENODEV)
        return 1;
    if (end > 0) {
        portolan_set_errno(refusal);
        return -1;
    }
    if (only != NULL)
        mark_read(s, only);
    else
        for (size_t i = 0; i < s->count; i++)
            mark_read(s, s->links[i]);
    return 0;
}

/* Up to this many links whose addresses changed are read one by one; more
   are read in one dump of every address.  A dump that takes several
   datagrams is disturbed by any change made meanwhile, and asked again:
   a link's own addresses mostly fit one. */
#define LINKS_READ_ALONE 64

/* Reads the addresses of every link whose addresses changed; a link gone
   meanwhile is dropped.  Returns 0, or -1 with an exception set. */
static int refresh_changed(struct snapshot *s)
{
    if (s->changed == 0)
        return 0;
    if (s->changed > LINKS_READ_ALONE || !s->request.strict) {
        struct portolan_netlink nl;
        int end = open_dump(&nl);
        if (end == 0)
            end = read_addresses(s, &nl, NULL);
        portolan_netlink_close(&nl);
        return end;
    }
    int end = 0;
    for (size_t i = 0; end >= 0 && s->changed > 0 && i < s->count;) {
        struct known_link *k = s->links[i];
        end = k->changed ? read_addresses(s, &s->request, k) : 0;
        if (end == 1)
            remove_link(s, k);
        else
            i++;
    }
    return end < 0 ? -1 : 0;
}

/* Asks the kernel for the link named wanted (wanted_length bytes) and its
   addresses, and adds it to s, which does not hold it.  Returns 1 with
   *found set to it, 0 if there is no such link, -1 with an exception set. */
static int learn_link(struct snapshot *s, const char *wanted, size_t wanted_length,
                      struct known_link **found)
{
    struct link_request request;
    struct link link;
    link.found = 0;
    int refusal = 0;
    portolan_link_request(&request, 0, 0, wanted, wanted_length);
    set_link_question(&s->request);
    switch (portolan_netlink_ask(&s->request, &request.header, portolan_read_link, &link,
                                 &refusal)) {
    case PORTOLAN_NETLINK_FAILED:
        return -1;
    case PORTOLAN_NETLINK_REFUSED:
        if (refusal != ENODEV) {
            portolan_set_errno(refusal);
            return -1;
        }
        return 0;
    default:
        break;
    }
    /* The kernel finds a link by an alternative name too; the listing
       knows it by its own name only. */
    if (!link.found || !link.has_name || strcmp(link.name, wanted) != 0 || link.index <= 0)
        return 0;
    /* Known by its index under another name: a rename whose notification
       came after this call read them. */
    struct known_link *k = find_index(s, link.index);
    if (k != NULL ? update_link(s, k, &link) < 0 : (k = add_link(s, &link)) == NULL) {
        PyErr_NoMemory();
        return -1;
    }
    mark_changed(s, k);
    int end = read_addresses(s, &s->request, k);
    if (end == 1) {
        /* Gone since the kernel described it, with its addresses. */
        remove_link(s, k);
        return 0;
    }
    if (end == 0)
        *found = k;
    return end < 0 ? -1 : 1;
}

static int reset_ipv6(void *context)
{
    ((struct reading *)context)->s->ipv6_count = 0;
    return 0;
}

static int take_ipv6(void *context, const struct nlmsghdr *message)
{
    struct reading *r = context;
    struct snapshot *s = r->s;
    struct address address;
    if (!portolan_read_address(message, &address) || address.entry.addr.sa.sa_family != AF_INET6
        || address.index != (uint32_t)r->only->link.index)
        return 0;
    if (s->ipv6_count == s->ipv6_capacity) {
        size_t capacity = s->ipv6_capacity ? 2 * s->ipv6_capacity : 8;
        struct address *bigger = PyMem_Realloc(s->ipv6, capacity * sizeof *bigger);
        if (bigger == NULL) {
            PyErr_NoMemory();
            return -1;
        }
        s->ipv6 = bigger;
        s->ipv6_capacity = capacity;
    }
    s->ipv6[s->ipv6_count++] = address;
    return 0;
}

/* Reads the IPv6 addresses of k into s->ipv6.  Unlike others, they are
   asked for at every answer: the kernel announces an IPv6 address added
   without duplicate address detection (nodad), and one it makes itself
   (link-local, autoconfigured), only from its address worker, after the
   call that made it has returned.  Returns 0, 1 if k is gone, or -1 with
   an exception set. */
static int read_ipv6(struct snapshot *s, struct known_link *k)
{
    struct reading r = {s, k};
    struct address_request request;
    portolan_address_request(&request, AF_INET6, s->request.strict ? (uint32_t)k->link.index : 0);
    set_address_dump(&s->request);
    int refusal = 0;
    int end = portolan_netlink_dump(&s->request, &request.header, take_ipv6, reset_ipv6, &r,
                                    "address dump disturbed by changes too often", &refusal);
    if (end > 0 && refusal == ENODEV)
        return 1;
    if (end > 0) {
        portolan_set_errno(refusal);
        return -1;
    }
    return end;
}

/* The notification groups the snapshot follows (not IPv6 addresses: see
   read_ipv6), those of numbers up to 32 given to bind at once.  The
   kernel has the last two only where it has their address families,
   whose addresses it dumps with the others; without them, there are
   none. */
#define GROUP_BIT(group) (1u << ((group) - 1))
#define BOUND_GROUPS (GROUP_BIT(RTNLGRP_LINK) | GROUP_BIT(RTNLGRP_IPV4_IFADDR))
#define OPTIONAL_GROUPS GROUP_BIT(RTNLGRP_PHONET_IFADDR)
static const unsigned int joined_group = RTNLGRP_MCTP_IFADDR;

static int subscribe(struct snapshot *s)
{
    s->fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    struct sockaddr_nl local = {.nl_family = AF_NETLINK,
                                .nl_groups = BOUND_GROUPS | OPTIONAL_GROUPS};
    struct stat st;
    if (s->fd < 0 || bind(s->fd, (struct sockaddr *)&local, sizeof local) < 0
        || fstat(s->fd, &st) < 0) {
        PyErr_SetFromErrno(PyExc_OSError);
        if (s->fd >= 0)
            close(s->fd);
        s->fd = -1;
        return -1;
    }
    s->socket_dev = st.st_dev;
    s->socket_ino = st.st_ino;
    (void)setsockopt(s->fd, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &joined_group,
                     sizeof joined_group);
    return 0;
}

/* The socket for the questions of each answer, which asks the kernel to
   check requests strictly, so that it honours their filters.  A datagram
   bigger than its buffer (a link described at great length) makes the
   buffer grow. */
static int open_request(struct snapshot *s)
{
    struct stat st;
    long page = sysconf(_SC_PAGESIZE);
    /* The kernel fills a dump datagram up to the page size, at most 8 KiB
       (NLMSG_GOODSIZE), or up to the reader's buffer if that is bigger. */
    size_t size = page > 0 && page < 8192 ? (size_t)page : 8192;
    if (portolan_netlink_open(&s->request, size, 1, 1) < 0 || fstat(s->request.fd, &st) < 0) {
        if (!PyErr_Occurred())
            PyErr_SetFromErrno(PyExc_OSError);
        portolan_netlink_close(&s->request);
        return -1;
    }
    s->request.quiet = 1;
    s->request_dev = st.st_dev;
    s->request_ino = st.st_ino;
    return 0;
}

/* A new snapshot of the calling thread's namespace, whose name is
   namespace: subscribed first, so that no change made during the dumps
   goes unnoticed, then, if complete, holding every link; otherwise it
   learns links as they are asked for.  Returns NULL with an exception set
   if it cannot be made. */
static struct snapshot *make_snapshot(const char *namespace, int complete)
{
    struct snapshot *s = PyMem_Calloc(1, sizeof *s);
    if (s == NULL) {
        PyErr_NoMemory();
        return NULL;
    }
    s->fd = -1;
    s->request.fd = -1;
    s->namespace_link = -1;
    s->pid = getpid();
    if (!fork_handler_set)
        fork_handler_set = pthread_atfork(NULL, NULL, count_fork) == 0;
    s->forks = forks_seen;
    strcpy(s->namespace, namespace);
    /* Opened before the dumps, it is the link of the namespace they see. */
    struct stat st;
    s->namespace_link = open(NAMESPACE_LINK, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (s->namespace_link >= 0 && fstat(s->namespace_link, &st) == 0) {
        s->link_dev = st.st_dev;
        s->link_ino = st.st_ino;
        s->maker = pthread_self();
    } else if (s->namespace_link >= 0) {
        close(s->namespace_link);
        s->namespace_link = -1;
    }
    s->buffer = PyMem_Malloc(NOTIFICATION_BUFFER);
    if (s->buffer == NULL) {
        PyErr_NoMemory();
        drop(s);
        return NULL;
    }
    struct reading r = {s, NULL};
    struct link_request request;
    portolan_link_request(&request, 1, 0, NULL, 0);
    s->complete = complete;
    int failed = subscribe(s) < 0 || open_request(s) < 0;
    if (!failed && complete) {
        struct portolan_netlink nl;
        failed = open_dump(&nl) < 0;
        if (!failed)
            set_link_question(&nl);
        failed = failed
                 || portolan_netlink_dump(&nl, &request.header, take_link, reset_links, &r,
                                          "interface dump disturbed by changes too often",
                                          NULL) < 0
                 || read_addresses(s, &nl, NULL) < 0;
        portolan_netlink_close(&nl);
    }
    if (failed) {
        drop(s);
        return NULL;
    }
    return s;
}

/* A snapshot made and brought up to date now, or NULL (no exception set)
   if it cannot be made, or what happened meanwhile cannot be followed. */
static struct snapshot *fresh_snapshot(const char *namespace, int complete)
{
    struct snapshot *s = make_snapshot(namespace, complete);
    if (s == NULL) {
        PyErr_Clear();
        return NULL;
    }
    if (read_notifications(s) < 0) {
        drop(s);
        return NULL;
    }
    return s;
}

/* The snapshot for a call of the calling thread, with every notification
   pending applied, or NULL (no exception set) when the call must ask the
   kernel itself.  A new one holds every link if complete is set.
   release() ends its use. */
static struct snapshot *acquire(int complete)
{
    if (busy)
        return NULL;
    busy = 1;
    if (current != NULL && (current->pid != getpid() || current->forks != forks_seen
                            || !sockets_are_ours(current))) {
        drop(current);
        current = NULL;
    }
    char namespace[sizeof current->namespace];
    if (thread_namespace(current, namespace, sizeof namespace) < 0
        || (current != NULL && strcmp(current->namespace, namespace) != 0)) {
        busy = 0;
        return NULL;
    }
    if (current != NULL && read_notifications(current) < 0) {
        drop(current);
        current = NULL;
    }
    for (int attempt = 0; current == NULL && attempt < 2; attempt++)
        current = fresh_snapshot(namespace, complete);
    if (current == NULL)
        busy = 0;
    return current;
}

static void release(void)
{
    busy = 0;
}

/* Makes the snapshot afresh with every link, for an answer that needs
   them all in the kernel's order.  Returns it, or NULL (no exception set)
   if it cannot be made; the old one is gone in both cases. */
static struct snapshot *remake(struct snapshot *s)
{
    char namespace[sizeof s->namespace];
    strcpy(namespace, s->namespace);
    drop(s);
    current = fresh_snapshot(namespace, 1);
    return current;
}

/* Brings every link and its addresses up to date, in the kernel's order.
   Returns the snapshot, or NULL (no exception set) when the call must ask
   the kernel itself. */
static struct snapshot *complete(struct snapshot *s)
{
    if (!s->complete || s->order_changed)
        return remake(s);
    if (refresh_changed(s) < 0) {
        PyErr_Clear();
        return NULL;
    }
    return s;
}

PyObject *portolan_snapshot_interfaces(void)
{
    struct snapshot *s = acquire(1);
    if (s == NULL)
        return NULL;
    PyObject *result = NULL;
    PyObject *names = NULL, *labels = NULL, *seen = NULL, *unique = NULL;
    s = complete(s);
    if (s == NULL)
        goto done;
    names = PyList_New(0);
    labels = PyList_New(0);
    seen = PySet_New(NULL);
    unique = PyList_New(0);
    if (names == NULL || labels == NULL || seen == NULL || unique == NULL)
        goto done;
    /* The names of the links in the kernel's order, then the labels of
       IPv4 addresses (only they have labels) that name no link. */
    for (size_t i = 0; i < s->count; i++) {
        const struct known_link *k = s->links[i];
        if (k->link.has_name && portolan_append_name(names, k->link.name) < 0)
            goto done;
    }
    for (size_t i = 0; i < s->count; i++) {
        const struct known_link *k = s->links[i];
        for (size_t j = 0; j < k->count; j++) {
            const struct address *a = &k->addresses[j];
            if (a->has_label && a->entry.addr.sa.sa_family == AF_INET
                && portolan_append_name(labels, a->label) < 0)
                goto done;
        }
    }
    if (portolan_add_unique(unique, seen, names) < 0
        || portolan_add_unique(unique, seen, labels) < 0)
        goto done;
    result = unique;
    unique = NULL;

done:
    Py_XDECREF(names);
    Py_XDECREF(labels);
    Py_XDECREF(seen);
    Py_XDECREF(unique);
    release();
    return result;
}

/* Adds the entry of address on link k to result, with k's flags. */
static int add_address_entry(PyObject *result, const struct known_link *k,
                             const struct address *a)
{
    struct entry e = a->entry;
    e.flags = k->link.entry.flags;
    return portolan_add_entry(result, &e, k->link.name);
}

/* The entries of the link k named wanted: its link-layer entry, then its
   addresses but those labelled with another name, in the kernel's order:
   by family, IPv6 (read just now, in s->ipv6) after IPv4. */
static int link_entries(PyObject *result, const struct snapshot *s, const struct known_link *k,
                        const char *wanted)
{
    if (portolan_add_entry(result, &k->link.entry, k->link.name) < 0)
        return -1;
    size_t i = 0;
    for (; i < k->count && k->addresses[i].entry.addr.sa.sa_family < AF_INET6; i++) {
        const struct address *a = &k->addresses[i];
        if (a->has_label && strcmp(a->label, wanted) != 0)
            continue;
        if (add_address_entry(result, k, a) < 0)
            return -1;
    }
    for (size_t j = 0; j < s->ipv6_count; j++)
        if (add_address_entry(result, k, &s->ipv6[j]) < 0)
            return -1;
    for (; i < k->count; i++) {
        const struct address *a = &k->addresses[i];
        if (a->has_label && strcmp(a->label, wanted) != 0)
            continue;
        if (add_address_entry(result, k, a) < 0)
            return -1;
    }
    return 0;
}

/* The entries of addresses labelled wanted, a name that no link has, each
   with its own link's flags.  Returns 1 if there was any, 0 if not, -1
   with an exception set. */
static int labelled_entries(PyObject *result, const struct snapshot *s, const char *wanted)
{
    int found = 0;
    for (size_t i = 0; i < s->count; i++) {
        const struct known_link *k = s->links[i];
        if (k->relabelled == 0)
            continue;
        for (size_t j = 0; j < k->count; j++) {
            const struct address *a = &k->addresses[j];
            if (!a->has_label || strcmp(a->label, wanted) != 0)
                continue;
            found = 1;
            if (add_address_entry(result, k, a) < 0)
                return -1;
        }
    }
    return found;
}

enum portolan_snapshot_answer portolan_snapshot_ifaddresses(const char *wanted,
                                                            size_t wanted_length,
                                                            PyObject **result)
{
    *result = NULL;
    struct snapshot *s = acquire(0);
    if (s == NULL)
        return PORTOLAN_SNAPSHOT_UNUSABLE;
    enum portolan_snapshot_answer answer = PORTOLAN_SNAPSHOT_FAILED;
    struct known_link *k = find_name(s, wanted);
    if (k == NULL && !s->complete) {
        int known = learn_link(s, wanted, wanted_length, &k);
        if (known < 0) {
            PyErr_Clear();
            answer = PORTOLAN_SNAPSHOT_UNUSABLE;
            goto done;
        }
    }
    if (k != NULL && k->link.index > 0) {
        int end = k->changed ? read_addresses(s, &s->request, k) : 0;
        if (end == 0)
            end = read_ipv6(s, k);
        if (end < 0) {
            PyErr_Clear();
            answer = PORTOLAN_SNAPSHOT_UNUSABLE;
            goto done;
        }
        if (end > 0) {
            /* Gone since the notifications were read. */
            remove_link(s, k);
            answer = PORTOLAN_SNAPSHOT_NOT_FOUND;
            goto done;
        }
        *result = PyDict_New();
        if (*result != NULL && link_entries(*result, s, k, wanted) == 0)
            answer = PORTOLAN_SNAPSHOT_FOUND;
    } else {
        /* Addresses labelled so: the kernel lists them in its order of
           the links, which the result keeps. */
        s = complete(s);
        if (s == NULL) {
            answer = PORTOLAN_SNAPSHOT_UNUSABLE;
            goto done;
        }
        *result = PyDict_New();
        int found = *result == NULL ? -1 : labelled_entries(*result, s, wanted);
        if (found >= 0)
            answer = found ? PORTOLAN_SNAPSHOT_FOUND : PORTOLAN_SNAPSHOT_NOT_FOUND;
    }
    if (answer != PORTOLAN_SNAPSHOT_FOUND)
        Py_CLEAR(*result);

done:
    release();
    return answer;
}
