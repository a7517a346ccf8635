/* A stand-in for the C library's recvmsg, preloaded into test children:
   it hands on what the kernel sent over rtnetlink sockets, altered in the
   way PORTOLAN_NETLINK_FAULT names, so that the tests can show how
   portolan takes replies the kernel sends only rarely (a disturbed dump,
   a failed dump) or that no kernel sends (short attributes, a reply from
   another sender, a notification truncated or longer than its datagram)
   or that no test namespace can make the kernel send (a wireless event).
   It can also refuse the strict checking of requests, as kernels before
   4.20 do, or the subscription to notification groups, and delete a link
   right after the kernel described it, as another process may.  Every
   other socket passes through untouched. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

typedef ssize_t (*recvmsg_fn)(int, struct msghdr *, int);
typedef int (*setsockopt_fn)(int, int, int, const void *, socklen_t);

#ifndef NETLINK_GET_STRICT_CHK
#define NETLINK_GET_STRICT_CHK 12
#endif

static int dumps_done;      /* done messages handed on so far */
static int sent_foreign;
static int deleted;         /* the link described by a plain reply */

static int is_netlink(int fd, struct sockaddr_nl *local)
{
    socklen_t length = sizeof *local;
    return getsockname(fd, (struct sockaddr *)local, &length) == 0
           && local->nl_family == AF_NETLINK;
}

/* Shortens every attribute of type in a route message to a 2-byte payload. */
static void shorten(struct nlmsghdr *message, unsigned short type)
{
    struct rtmsg *route = NLMSG_DATA(message);
    int left = RTM_PAYLOAD(message);
    for (struct rtattr *attr = RTM_RTA(route); RTA_OK(attr, left); attr = RTA_NEXT(attr, left))
        if (attr->rta_type == type)
            attr->rta_len = RTA_LENGTH(2);
}

/* A complete, well-formed default route through 192.0.2.99 on interface 1
   and the done message, as if for our request, but from port 4242. */
struct foreign_reply {
    struct nlmsghdr header;
    struct rtmsg route;
    struct rtattr gateway_attr;
    unsigned char gateway[4];
    struct rtattr oif_attr;
    int32_t oif;
    struct nlmsghdr done_header;
    int32_t done_status;
};

static ssize_t foreign_reply(const struct sockaddr_nl *local, struct msghdr *msg)
{
    struct foreign_reply reply;
    memset(&reply, 0, sizeof reply);
    reply.header.nlmsg_len = offsetof(struct foreign_reply, done_header);
    reply.header.nlmsg_type = RTM_NEWROUTE;
    reply.header.nlmsg_flags = NLM_F_MULTI;
    reply.header.nlmsg_seq = 1;
    reply.header.nlmsg_pid = local->nl_pid;
    reply.route.rtm_family = AF_INET;
    reply.route.rtm_table = RT_TABLE_MAIN;
    reply.gateway_attr.rta_len = RTA_LENGTH(4);
    reply.gateway_attr.rta_type = RTA_GATEWAY;
    memcpy(reply.gateway, "\xc0\x00\x02\x63", 4);
    reply.oif_attr.rta_len = RTA_LENGTH(4);
    reply.oif_attr.rta_type = RTA_OIF;
    reply.oif = 1;
    reply.done_header.nlmsg_len = NLMSG_LENGTH(4);
    reply.done_header.nlmsg_type = NLMSG_DONE;
    reply.done_header.nlmsg_flags = NLM_F_MULTI;
    reply.done_header.nlmsg_seq = 1;
    reply.done_header.nlmsg_pid = local->nl_pid;
    if (msg->msg_iovlen < 1 || msg->msg_iov[0].iov_len < sizeof reply) {
        errno = EINVAL;
        return -1;
    }
    memcpy(msg->msg_iov[0].iov_base, &reply, sizeof reply);
    if (msg->msg_name != NULL && msg->msg_namelen >= sizeof(struct sockaddr_nl)) {
        struct sockaddr_nl from = {.nl_family = AF_NETLINK, .nl_pid = 4242};
        memcpy(msg->msg_name, &from, sizeof from);
        msg->msg_namelen = sizeof from;
    }
    msg->msg_flags = 0;
    return sizeof reply;
}

/* Deletes link index through a socket of its own and waits for the
   kernel's acknowledgement. */
static void delete_link(int index)
{
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return;
    struct {
        struct nlmsghdr header;
        struct ifinfomsg info;
    } request;
    memset(&request, 0, sizeof request);
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_DELLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    request.header.nlmsg_seq = 1;
    request.info.ifi_index = index;
    char reply[4096];
    if (send(fd, &request, sizeof request, 0) == (ssize_t)sizeof request)
        (void)recv(fd, reply, sizeof reply, 0);
    close(fd);
}

/* Follows a link notification, in the same datagram, with a wireless
   event for that link as wireless drivers send them: an RTM_NEWLINK
   message that carries only the link's name beside the event.  Returns
   the length added, 0 if there is no room or it is no link notification. */
static size_t wireless_event(struct nlmsghdr *head, size_t n, size_t room)
{
    if (head->nlmsg_type != RTM_NEWLINK || head->nlmsg_len > n
        || head->nlmsg_len < NLMSG_LENGTH(sizeof(struct ifinfomsg)))
        return 0;
    const struct ifinfomsg *info = NLMSG_DATA(head);
    const struct rtattr *name = NULL;
    int left = (int)IFLA_PAYLOAD(head);
    for (const struct rtattr *a = IFLA_RTA(info); RTA_OK(a, left); a = RTA_NEXT(a, left))
        if (a->rta_type == IFLA_IFNAME)
            name = a;
    if (info->ifi_family != AF_UNSPEC || name == NULL)
        return 0;
    /* An event with no data: its length and command (SIOCGIWSCAN). */
    static const unsigned char event[4] = {4, 0, 0x19, 0x8b};
    size_t at = NLMSG_ALIGN(n);
    size_t length = NLMSG_LENGTH(sizeof *info) + RTA_ALIGN(name->rta_len)
                    + RTA_SPACE(sizeof event);
    if (at + length > room)
        return 0;
    struct nlmsghdr *m = (struct nlmsghdr *)((char *)head + at);
    memset(m, 0, length);
    m->nlmsg_len = (uint32_t)length;
    m->nlmsg_type = RTM_NEWLINK;
    struct ifinfomsg *copy = NLMSG_DATA(m);
    copy->ifi_family = AF_UNSPEC;
    copy->ifi_type = info->ifi_type;
    copy->ifi_index = info->ifi_index;
    copy->ifi_flags = info->ifi_flags;
    struct rtattr *a = IFLA_RTA(copy);
    memcpy(a, name, name->rta_len);
    a = (struct rtattr *)((char *)a + RTA_ALIGN(name->rta_len));
    a->rta_type = IFLA_WIRELESS;
    a->rta_len = RTA_LENGTH(sizeof event);
    memcpy(RTA_DATA(a), event, sizeof event);
    return at - n + length;
}

typedef int (*bind_fn)(int, const struct sockaddr *, socklen_t);

__attribute__((visibility("default")))
int bind(int fd, const struct sockaddr *address, socklen_t length)
{
    static bind_fn next;
    if (next == NULL)
        next = (bind_fn)dlsym(RTLD_NEXT, "bind");
    const char *fault = getenv("PORTOLAN_NETLINK_FAULT");
    if (fault != NULL && strcmp(fault, "no-subscription") == 0
        && address->sa_family == AF_NETLINK && length >= sizeof(struct sockaddr_nl)
        && ((const struct sockaddr_nl *)address)->nl_groups != 0) {
        errno = EPERM;
        return -1;
    }
    return next(fd, address, length);
}

__attribute__((visibility("default")))
int setsockopt(int fd, int level, int name, const void *value, socklen_t length)
{
    static setsockopt_fn next;
    if (next == NULL)
        next = (setsockopt_fn)dlsym(RTLD_NEXT, "setsockopt");
    const char *fault = getenv("PORTOLAN_NETLINK_FAULT");
    if (fault != NULL && strcmp(fault, "no-strict-check") == 0
        && level == SOL_NETLINK && name == NETLINK_GET_STRICT_CHK) {
        errno = ENOPROTOOPT;
        return -1;
    }
    if (fault != NULL && strcmp(fault, "no-subscription") == 0
        && level == SOL_NETLINK && name == NETLINK_ADD_MEMBERSHIP) {
        errno = EPERM;
        return -1;
    }
    return next(fd, level, name, value, length);
}

/* Exported in spite of the build's hidden default, so that it stands in
   for the C library's. */
__attribute__((visibility("default")))
ssize_t recvmsg(int fd, struct msghdr *msg, int flags)
{
    static recvmsg_fn next;
    if (next == NULL)
        next = (recvmsg_fn)dlsym(RTLD_NEXT, "recvmsg");
    const char *fault = getenv("PORTOLAN_NETLINK_FAULT");
    struct sockaddr_nl local;
    if (fault == NULL || !is_netlink(fd, &local))
        return next(fd, msg, flags);

    /* A look at the next datagram sees it as it will be read: the forged
       one while it is due, else the kernel's, whose length the faults
       below leave alone. */
    if (flags & MSG_PEEK) {
        if (strcmp(fault, "foreign-sender") == 0 && !sent_foreign) {
            msg->msg_flags = 0;
            return sizeof(struct foreign_reply);
        }
        return next(fd, msg, flags);
    }
    if (strcmp(fault, "foreign-sender") == 0 && !sent_foreign) {
        sent_foreign = 1;
        return foreign_reply(&local, msg);
    }
    ssize_t n = next(fd, msg, flags);
    if (n <= 0 || msg->msg_iovlen < 1)
        return n;
    if (strcmp(fault, "truncated") == 0) {
        msg->msg_flags |= MSG_TRUNC;
        return n;
    }
    /* Notifications, which answer no request, have sequence number 0. */
    struct nlmsghdr *head = msg->msg_iov[0].iov_base;
    int notification = (size_t)n >= sizeof *head && head->nlmsg_seq == 0;
    if (strcmp(fault, "truncated-notification") == 0 && notification) {
        msg->msg_flags |= MSG_TRUNC;
        return n;
    }
    if (strcmp(fault, "overlong-notification") == 0 && notification) {
        head->nlmsg_len = (uint32_t)n + 4;
        return n;
    }
    if (strcmp(fault, "wireless-event") == 0 && notification)
        return n + (ssize_t)wireless_event(head, (size_t)n, msg->msg_iov[0].iov_len);

    int left = (int)n;
    int first = 1;
    for (struct nlmsghdr *m = msg->msg_iov[0].iov_base; NLMSG_OK(m, left);
         m = NLMSG_NEXT(m, left), first = 0) {
        int done = m->nlmsg_type == NLMSG_DONE;
        if (strcmp(fault, "disturb-always") == 0
            || (strcmp(fault, "disturb-first") == 0 && dumps_done == 0))
            m->nlmsg_flags |= NLM_F_DUMP_INTR;
        else if (strcmp(fault, "single-parts") == 0)
            m->nlmsg_flags &= ~NLM_F_MULTI;
        else if (strcmp(fault, "short-oif") == 0 && m->nlmsg_type == RTM_NEWROUTE)
            shorten(m, RTA_OIF);
        else if (strcmp(fault, "short-gateway") == 0 && m->nlmsg_type == RTM_NEWROUTE)
            shorten(m, RTA_GATEWAY);
        else if (strcmp(fault, "error-reply") == 0 && first
                 && m->nlmsg_len >= NLMSG_LENGTH(sizeof(struct nlmsgerr))) {
            m->nlmsg_type = NLMSG_ERROR;
            ((struct nlmsgerr *)NLMSG_DATA(m))->error = -EPERM;
        } else if (strcmp(fault, "failed-dump") == 0 && done
                   && m->nlmsg_len >= NLMSG_LENGTH(4)) {
            int32_t status = -ENOBUFS;
            memcpy(NLMSG_DATA(m), &status, sizeof status);
        }
        if (strcmp(fault, "delete-after-link") == 0 && !deleted
            && m->nlmsg_type == RTM_NEWLINK && !(m->nlmsg_flags & NLM_F_MULTI)
            && m->nlmsg_len >= NLMSG_LENGTH(sizeof(struct ifinfomsg))) {
            deleted = 1;
            delete_link(((struct ifinfomsg *)NLMSG_DATA(m))->ifi_index);
        }
        dumps_done += done;
    }
    return n;
}
