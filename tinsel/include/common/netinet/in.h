/*
 * Lays out IPv4 and IPv6 socket addresses and converts 16- and 32-bit values between host and
 * network byte order. Ports and IPv4 addresses are stored in network order, so host values pass
 * through htons or htonl first.
 */
#ifndef _TINSEL_NETINET_IN_H
#define _TINSEL_NETINET_IN_H
#include <stdint.h>
#include <sys/socket.h>
#include <byteswap.h>

typedef uint32_t in_addr_t;
typedef uint16_t in_port_t;

struct in_addr {
    in_addr_t s_addr;
};

struct in6_addr {
    unsigned char s6_addr[16];
};

struct sockaddr_in {
    sa_family_t sin_family;
    in_port_t sin_port;
    struct in_addr sin_addr;
    /* Pads the structure to the 16 bytes of a generic socket address: 2 + 2 + 4 + 8. */
    unsigned char sin_zero[8];
};

struct sockaddr_in6 {
    sa_family_t sin6_family;
    in_port_t sin6_port;
    uint32_t sin6_flowinfo;
    struct in6_addr sin6_addr;
    uint32_t sin6_scope_id;
};

#define INADDR_ANY ((in_addr_t)0)
#define INADDR_LOOPBACK ((in_addr_t)0x7f000001)
#define INADDR_NONE ((in_addr_t)0xffffffff)
#define IPPROTO_IP 0
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17
#define IPPROTO_IPV6 41
#define INET_ADDRSTRLEN 16
#define INET6_ADDRSTRLEN 46

/* Both targets are little-endian. */
static inline uint16_t htons(uint16_t x) { return bswap_16(x); }
static inline uint16_t ntohs(uint16_t x) { return bswap_16(x); }
static inline uint32_t htonl(uint32_t x) { return bswap_32(x); }
static inline uint32_t ntohl(uint32_t x) { return bswap_32(x); }

int bindresvport(int sd, struct sockaddr_in *sin);
#endif
