/* Output for the test programs: the runtime has no formatted output yet. */
#include <string.h>
#include <unistd.h>

/* Writes text and numbers straight to descriptor 1, unbuffered; the number writers fill a local
   array from its end backwards, and kv, kvs and kvx join the pieces into a line. */
static __attribute__((unused)) void out_str(const char *s)
{
    write(1, s, strlen(s));
}

static __attribute__((unused)) void out_num(long v)
{
    char buf[24];
    int i = sizeof buf;
    /* Negating after the cast avoids signed overflow for the lowest long; -5 gives 5. */
    unsigned long u = v < 0 ? -(unsigned long)v : (unsigned long)v;
    /* Tested at the end, so 0 still yields one digit. */
    do {
        buf[--i] = '0' + u % 10;
        u /= 10;
    } while (u);
    if (v < 0)
        buf[--i] = '-';
    write(1, buf + i, sizeof buf - i);
}

static __attribute__((unused)) void out_hex(unsigned long v)
{
    /* Sixteen digits of a 64-bit value plus "0x" fill this exactly. */
    char buf[18];
    int i = sizeof buf;
    do {
        buf[--i] = "0123456789abcdef"[v & 15];
        v >>= 4;
    } while (v);
    buf[--i] = 'x';
    buf[--i] = '0';
    write(1, buf + i, sizeof buf - i);
}

/* "key=value\n" lines, which the tests read into a dict. */
static __attribute__((unused)) void kv(const char *key, long value)
{
    out_str(key);
    out_str("=");
    out_num(value);
    out_str("\n");
}

static __attribute__((unused)) void kvs(const char *key, const char *value)
{
    out_str(key);
    out_str("=");
    out_str(value ? value : "(null)");
    out_str("\n");
}

static __attribute__((unused)) void kvx(const char *key, unsigned long value)
{
    out_str(key);
    out_str("=");
    out_hex(value);
    out_str("\n");
}
