/* Address conversions, one call per argument (CALL:TEXT), built against
 * the image and against the system's C library alike:
 *   aton:TEXT  addr:TEXT  pton4:TEXT  pton6:TEXT
 *   ntop4:HEX[,SIZE]  ntop6:HEX[,SIZE]  family:  */
#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

/* Runs each argument through the conversion its prefix names and prints one line per recognised
   call. The text after the colon is the input, so every argument must contain a colon. The buffers
   are local to each turn and errno starts at 0, so one call's outcome does not show in the next. */
static void inet(int n, char **calls)
{
    for (int i = 0; i < n; i++) {
        char *text = strchr(calls[i], ':') + 1;
        unsigned char b[17];
        char out[64];
        /* One byte longer than an IPv6 address: the byte after the result, b[4] or b[16], must
           still hold 0xee once inet_pton returns. */
        memset(b, 0xee, sizeof b);
        errno = 0;
        if (strncmp(calls[i], "aton:", 5) == 0) {
            struct in_addr a = {0};
            int r = inet_aton(text, &a);
            printf("%d %s\n", r, r ? inet_ntoa(a) : "-");
        } else if (strncmp(calls[i], "addr:", 5) == 0) {
            printf("%08x\n", (unsigned)ntohl(inet_addr(text)));
        } else if (strncmp(calls[i], "pton4:", 6) == 0 || strncmp(calls[i], "pton6:", 6) == 0) {
            int v6 = calls[i][4] == '6';
            int r = inet_pton(v6 ? AF_INET6 : AF_INET, text, b);
            printf("%d", r);
            for (int k = 0; r == 1 && k < (v6 ? 16 : 4); k++)
                printf("%s%02x", k ? "" : " ", b[k]);
            printf("%s\n", b[v6 ? 16 : 4] == 0xee ? "" : " overrun");
        } else if (strncmp(calls[i], "ntop", 4) == 0) {
            /* ntop4:HEX or ntop6:HEX, optionally ",SIZE" */
            int v6 = calls[i][4] == '6';
            int size = sizeof out;
            char *comma = strchr(text, ',');
            if (comma)
                size = atoi(comma + 1);
            for (int k = 0; k < (v6 ? 16 : 4); k++)
                sscanf(text + 2 * k, "%2hhx", &b[k]);
            const char *r = inet_ntop(v6 ? AF_INET6 : AF_INET, b, out, (socklen_t)size);
            printf("%s errno=%d\n", r ? r : "null", errno);
        } else if (strncmp(calls[i], "family:", 7) == 0) {
            int r = inet_pton(AF_UNIX, "1.2.3.4", b);
            printf("pton=%d errno=%d", r, errno);
            errno = 0;
            r = inet_ntop(AF_UNIX, b, out, sizeof out) == 0;
            printf(" ntop=%d errno=%d\n", r, errno);
        }
    }
}

int main(int argc, char **argv)
{
    inet(argc - 1, argv + 1);
    return 0;
}
