#ifndef _TINSEL_ARPA_INET_H
#define _TINSEL_ARPA_INET_H
#include <netinet/in.h>

/* IPv4 text is four decimal parts; IPv6 text is written without
 * shortening runs of zero groups. */
char *inet_ntoa(struct in_addr addr);
int inet_aton(const char *text, struct in_addr *addr);
in_addr_t inet_addr(const char *text);
const char *inet_ntop(int af, const void *src, char *dst, socklen_t size);
int inet_pton(int af, const char *text, void *dst);
#endif
