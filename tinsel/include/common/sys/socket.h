/*
 * Declares the socket calls with the families, types and options they take. The usual paths are
 * socket, bind, listen and accept for a server, and socket then connect for a client. Addresses
 * travel as a struct sockaddr pointer plus a length, whatever the family.
 */
#ifndef _TINSEL_SYS_SOCKET_H
#define _TINSEL_SYS_SOCKET_H
#include <sys/types.h>

typedef unsigned int socklen_t;
typedef unsigned short sa_family_t;
struct sockaddr {
    /* Selects the real layout of the address; callers cast a family-specific record to this type. */
    sa_family_t sa_family;
    char sa_data[14];
};
/* Only an incomplete type: sendmsg and recvmsg can be passed a pointer, but building a message
   needs the full definition. */
struct msghdr;

#define AF_UNSPEC 0
#define AF_UNIX 1
#define AF_LOCAL AF_UNIX
#define AF_INET 2
#define AF_INET6 10
#define AF_NETLINK 16
#define SOCK_STREAM 1
#define SOCK_DGRAM 2
#define SOCK_RAW 3
/* Equal to O_CLOEXEC and combined with the type argument, as in SOCK_STREAM | SOCK_CLOEXEC. */
#define SOCK_CLOEXEC 02000000
#define SOL_SOCKET 1
#define SHUT_RD 0
#define SHUT_WR 1
#define SHUT_RDWR 2

int socket(int domain, int type, int protocol);
int bind(int fd, const struct sockaddr *addr, socklen_t len);
int connect(int fd, const struct sockaddr *addr, socklen_t len);
int listen(int fd, int backlog);
/* len goes both ways: set it to the buffer's size first, and read the address's actual length from
   it afterwards. */
int accept(int fd, struct sockaddr *addr, socklen_t *len);
int getsockname(int fd, struct sockaddr *addr, socklen_t *len);
int getpeername(int fd, struct sockaddr *addr, socklen_t *len);
int socketpair(int domain, int type, int protocol, int fds[2]);
ssize_t send(int fd, const void *buf, size_t len, int flags);
ssize_t recv(int fd, void *buf, size_t len, int flags);
ssize_t sendto(int fd, const void *buf, size_t len, int flags, const struct sockaddr *addr,
               socklen_t alen);
ssize_t recvfrom(int fd, void *buf, size_t len, int flags, struct sockaddr *addr,
                 socklen_t *alen);
int shutdown(int fd, int how);
int setsockopt(int fd, int level, int name, const void *value, socklen_t len);
int getsockopt(int fd, int level, int name, void *value, socklen_t *len);
ssize_t sendmsg(int fd, const struct msghdr *msg, int flags);
ssize_t recvmsg(int fd, struct msghdr *msg, int flags);
#endif
