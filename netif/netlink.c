/* The rtnetlink conversation: see netlink.h. */
#include "netlink.h"

#include <errno.h>
#include <linux/rtnetlink.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#ifndef SOL_NETLINK
/* Sends requests to the kernel over a routing netlink socket and passes the matching reply
   messages to a caller's handler. Opening sets up a buffer and a bound socket, asking sends one
   request and reads until its end, and dumping repeats the asking while the kernel reports a
   disturbance. The shared struct carries the buffer, the port and the sequence number, which
   together tell a current reply from a leftover one. The attribute walkers return pointers into
   the message itself, so these last only as long as its buffer is left alone. */
#define SOL_NETLINK 270
#endif
#ifndef NETLINK_GET_STRICT_CHK
/* Lets the code build with headers that lack the name; whether the running kernel knows the option
   shows only when it is set. */
#define NETLINK_GET_STRICT_CHK 12
#endif

/* For error numbers that arrive inside a message: PyErr_SetFromErrno reads errno, so the number
   has to be put there first. */
void portolan_set_errno(int error)
{
    errno = error;
    PyErr_SetFromErrno(PyExc_OSError);
}

/* Returns 0, or -1 with an exception set. A failed open may leave a buffer or a socket behind, so
   the caller closes nl in either case. */
int portolan_netlink_open(struct portolan_netlink *nl, size_t size, int strict, int grow)
{
    /* Set before anything can fail, so that closing after a failed allocation does not touch a
       descriptor. */
    nl->fd = -1;
    nl->seq = 0;
    nl->strict = 0;
    nl->grow = grow;
    nl->quiet = 0;
    nl->size = size;
    nl->buffer = PyMem_Malloc(size);
    if (nl->buffer == NULL) {
        PyErr_NoMemory();
        return -1;
    }
    nl->fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    struct sockaddr_nl local = {.nl_family = AF_NETLINK};
    socklen_t local_length = sizeof local;
    /* Binding with port 0 lets the kernel pick a free port number, and getsockname reads it back
       for matching replies. */
    if (nl->fd < 0
        || bind(nl->fd, (struct sockaddr *)&local, sizeof local) < 0
        || getsockname(nl->fd, (struct sockaddr *)&local, &local_length) < 0) {
        PyErr_SetFromErrno(PyExc_OSError);
        return -1;
    }
    nl->port = local.nl_pid;
    if (strict) {
        int one = 1;
        /* A kernel that refuses the option is no error: strict stays 0, and callers can tell from
           it that their filters may be ignored. */
        nl->strict = setsockopt(nl->fd, SOL_NETLINK, NETLINK_GET_STRICT_CHK,
                                &one, sizeof one) == 0;
    }
    return 0;
}

void portolan_netlink_close(struct portolan_netlink *nl)
{
    if (nl->fd >= 0)
        close(nl->fd);
    /* Resetting both fields makes a second close harmless. */
    nl->fd = -1;
    PyMem_Free(nl->buffer);
    nl->buffer = NULL;
}

static int send_request(struct portolan_netlink *nl, struct nlmsghdr *request)
{
    /* Every send takes a new number, a repeated dump included, so messages still queued from an
       abandoned attempt no longer match. */
    request->nlmsg_seq = ++nl->seq;
    request->nlmsg_pid = 0;
    struct sockaddr_nl kernel = {.nl_family = AF_NETLINK};
    for (;;) {
        if (sendto(nl->fd, request, request->nlmsg_len, 0,
                   (struct sockaddr *)&kernel, sizeof kernel) >= 0)
            return 0;
        /* An interrupted send is tried again once Python's signal handlers have run, unless one of
           them raised. With quiet set they are not run at all. */
        if (errno != EINTR || (!nl->quiet && PyErr_CheckSignals() < 0))
            break;
    }
    /* Keeps an exception raised by a signal handler, such as KeyboardInterrupt, instead of
       covering it with the errno. */
    if (!PyErr_Occurred())
        PyErr_SetFromErrno(PyExc_OSError);
    return -1;
}

/* Makes nl->buffer big enough for the next datagram, whose length is
   looked at without taking it.  Returns 0, or -1 with an exception set. */
static int fit_next(struct portolan_netlink *nl)
{
    for (;;) {
        /* With MSG_TRUNC, the result is the datagram's whole length. */
        struct iovec none = {nl->buffer, 0};
        struct msghdr msg = {.msg_iov = &none, .msg_iovlen = 1};
        /* MSG_PEEK leaves the datagram queued for the real read, and the zero-length vector means
           nothing is copied. */
        ssize_t n = recvmsg(nl->fd, &msg, MSG_PEEK | MSG_TRUNC);
        if (n < 0) {
            if (errno == EINTR && (nl->quiet || PyErr_CheckSignals() == 0))
                continue;
            if (!PyErr_Occurred())
                PyErr_SetFromErrno(PyExc_OSError);
            return -1;
        }
        if ((size_t)n <= nl->size)
            return 0;
        /* With a buffer of 32768 bytes and a datagram of 40000, the buffer becomes 40000 and stays
           so for later reads. If this fails, nl->buffer still holds the old block, which close
           frees. */
        char *bigger = PyMem_Realloc(nl->buffer, (size_t)n);
        if (bigger == NULL) {
            PyErr_NoMemory();
            return -1;
        }
        nl->buffer = bigger;
        nl->size = (size_t)n;
        return 0;
    }
}

/* One datagram from the kernel into nl->buffer; datagrams from any other
   sender are dropped.  Returns its length, or -1 with an exception set. */
static ssize_t receive(struct portolan_netlink *nl)
{
    for (;;) {
        if (nl->grow && fit_next(nl) < 0)
            return -1;
        struct sockaddr_nl from;
        struct iovec iov = {nl->buffer, nl->size};
        struct msghdr msg = {
            .msg_name = &from, .msg_namelen = sizeof from,
            .msg_iov = &iov, .msg_iovlen = 1,
        };
        ssize_t n = recvmsg(nl->fd, &msg, 0);
        if (n < 0) {
            if (errno == EINTR && (nl->quiet || PyErr_CheckSignals() == 0))
                continue;
            if (!PyErr_Occurred())
                PyErr_SetFromErrno(PyExc_OSError);
            return -1;
        }
        /* Without grow, a datagram longer than the buffer ends here. The part that did not fit is
           gone, so going on would silently lose messages. */
        if (msg.msg_flags & MSG_TRUNC) {
            PyErr_SetString(PyExc_OSError, "netlink message truncated");
            return -1;
        }
        if (msg.msg_namelen >= sizeof from && from.nl_family == AF_NETLINK && from.nl_pid == 0)
            return n;
    }
}

/* A plain request ends at its first matching message, a dump at NLMSG_DONE. Only COMPLETE means
   that the handler saw the whole answer; FAILED comes with an exception set, while REFUSED sets
   none and puts a positive errno in refusal. */
enum portolan_netlink_end portolan_netlink_ask(struct portolan_netlink *nl,
                                               struct nlmsghdr *request,
                                               portolan_netlink_handler handler,
                                               void *context, int *refusal)
{
    /* NLM_F_DUMP is two bits, so both must be present; a plain non-zero test would also accept one
       of them alone. */
    int dump = (request->nlmsg_flags & NLM_F_DUMP) == NLM_F_DUMP;
    int disturbed = 0;
    if (send_request(nl, request) < 0)
        return PORTOLAN_NETLINK_FAILED;
    for (;;) {
        ssize_t n = receive(nl);
        if (n < 0)
            return PORTOLAN_NETLINK_FAILED;
        const char *at = nl->buffer;
        size_t left = (size_t)n;
        while (left >= sizeof(struct nlmsghdr)) {
            const struct nlmsghdr *message = (const struct nlmsghdr *)at;
            /* A length below the header's size or beyond the received bytes cannot be stepped
               over, so the rest of this datagram is dropped and the next one read. */
            if (message->nlmsg_len < sizeof(struct nlmsghdr) || message->nlmsg_len > left)
                break;
            if (message->nlmsg_seq == nl->seq && message->nlmsg_pid == nl->port) {
                /* Only a dump can be disturbed; a plain reply is one
                   consistent message whatever its flags. */
                if (dump && (message->nlmsg_flags & NLM_F_DUMP_INTR))
                    disturbed = 1;
                if (message->nlmsg_type == NLMSG_DONE) {
                    /* Its payload, when there is one, is the dump's own
                       status: a negative errno means it was cut short. */
                    int32_t status = 0;
                    if (message->nlmsg_len >= NLMSG_LENGTH(sizeof status))
                        memcpy(&status, NLMSG_DATA(message), sizeof status);
                    if (status < 0) {
                        *refusal = -status;
                        return PORTOLAN_NETLINK_REFUSED;
                    }
                    return disturbed ? PORTOLAN_NETLINK_DISTURBED : PORTOLAN_NETLINK_COMPLETE;
                }
                if (message->nlmsg_type == NLMSG_ERROR) {
                    /* Stands when the message is too short to carry an error code of its own. */
                    int32_t error = -EPROTO;
                    if (message->nlmsg_len >= NLMSG_LENGTH(sizeof(struct nlmsgerr)))
                        memcpy(&error, NLMSG_DATA(message), sizeof error);
                    if (error != 0) {
                        *refusal = error < 0 ? -error : error;
                        return PORTOLAN_NETLINK_REFUSED;
                    }
                    /* 0 is an acknowledgement, which no request here asks
                       for; it ends a plain request all the same. */
                    if (!dump)
                        return PORTOLAN_NETLINK_COMPLETE;
                } else if (!disturbed) {
                    /* The message lies in nl->buffer, so the handler must copy what it keeps and
                       must not use nl for another request. After a disturbance it is no longer
                       called, but reading goes on to the dump's end. */
                    if (handler(context, message) < 0)
                        return PORTOLAN_NETLINK_FAILED;
                    if (!dump)
                        return PORTOLAN_NETLINK_COMPLETE;
                }
            }
            /* Messages start at multiples of 4: a length of 61 gives a step of 64. The last one
               may lack its padding, so a step reaching past left ends the walk before the
               subtraction could wrap. */
            size_t step = NLMSG_ALIGN(message->nlmsg_len);
            if (step >= left)
                break;
            at += step;
            left -= step;
        }
    }
}

/* Returns 0 when complete and -1 with an exception set. A refusal gives 1 without an exception if
   the caller passed refusal, else it is raised as an OSError. */
int portolan_netlink_dump(struct portolan_netlink *nl, struct nlmsghdr *request,
                          portolan_netlink_handler handler, int (*reset)(void *context),
                          void *context, const char *disturbed_text, int *refusal)
{
    for (int attempt = 1; attempt <= PORTOLAN_DUMP_ATTEMPTS; attempt++) {
        /* Runs before the first attempt too, so reset can also create what the handler fills.
           Without it, results of a disturbed attempt stay in context. */
        if (reset != NULL && reset(context) < 0)
            return -1;
        int error = 0;
        switch (portolan_netlink_ask(nl, request, handler, context, &error)) {
        case PORTOLAN_NETLINK_FAILED:
            return -1;
        case PORTOLAN_NETLINK_COMPLETE:
            return 0;
        case PORTOLAN_NETLINK_REFUSED:
            if (refusal != NULL) {
                *refusal = error;
                return 1;
            }
            portolan_set_errno(error);
            return -1;
        case PORTOLAN_NETLINK_DISTURBED:
            break;
        }
    }
    /* An OSError with errno, as every other failure here. */
    PyObject *error = PyObject_CallFunction(PyExc_OSError, "is", EAGAIN, disturbed_text);
    if (error != NULL) {
        /* OSError called with EAGAIN yields its subclass BlockingIOError, so handlers for either
           class catch this. If building it failed, that failure's exception stands instead. */
        PyErr_SetObject(PyExc_OSError, error);
        Py_DECREF(error);
    }
    return -1;
}

const struct rtattr *portolan_first_attr(const struct nlmsghdr *message, size_t header_size,
                                         size_t *left)
{
    /* For a 12-byte struct rtmsg, the attributes start at 16 + 12 = 28; a message of 60 bytes then
       leaves 32 for them. */
    size_t start = NLMSG_LENGTH(NLMSG_ALIGN(header_size));
    if (message->nlmsg_len < start)
        return NULL;
    *left = message->nlmsg_len - start;
    const struct rtattr *attr = (const struct rtattr *)((const char *)message + start);
    /* The room for an attribute header is tested before rta_len is read. The lower bound on
       rta_len lets callers subtract RTA_LENGTH(0) without wrapping. */
    if (*left < sizeof(struct rtattr) || attr->rta_len < sizeof(struct rtattr)
        || attr->rta_len > *left)
        return NULL;
    return attr;
}

const struct rtattr *portolan_next_attr(const struct rtattr *attr, size_t *left)
{
    /* An attribute of length 5 takes a step of 8: with 20 bytes left, 12 remain. With 8 or fewer
       left it was the last, padded or not. */
    size_t step = RTA_ALIGN(attr->rta_len);
    if (step >= *left)
        return NULL;
    *left -= step;
    attr = (const struct rtattr *)((const char *)attr + step);
    if (*left < sizeof(struct rtattr) || attr->rta_len < sizeof(struct rtattr)
        || attr->rta_len > *left)
        return NULL;
    return attr;
}
