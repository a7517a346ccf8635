#include <arpa/inet.h>

/* Exactly four decimal parts of 0-255 separated by dots, nothing else. */
int inet_aton(const char *text, struct in_addr *addr)
{
    unsigned char b[4];
    const char *s = text;
    for (int i = 0; i < 4; i++) {
        if (i > 0 && *s++ != '.')
            return 0;
        unsigned v = 0;
        int digits = 0;
        for (; *s >= '0' && *s <= '9'; s++) {
            v = v * 10 + (unsigned)(*s - '0');
            if (++digits > 3 || v > 255)
                return 0;
        }
        if (digits == 0)
            return 0;
        b[i] = (unsigned char)v;
    }
    if (*s != 0)
        return 0;
    unsigned char *out = (unsigned char *)&addr->s_addr;
    for (int i = 0; i < 4; i++)
        out[i] = b[i];
    return 1;
}

in_addr_t inet_addr(const char *text)
{
    struct in_addr a;
    return inet_aton(text, &a) ? a.s_addr : INADDR_NONE;
}
