/* The integer parser that strto*, ato*, parse_integer_n and sscanf share. */
#ifndef _TINSEL_NUMBER_IMPL_H
#define _TINSEL_NUMBER_IMPL_H
#include <stddef.h>

struct __tinsel_number {
    unsigned long long magnitude;  /* wrapped modulo 2^64 */
    int negative;                  /* a '-' came before the digits */
    int overflow;                  /* the magnitude did not fit 64 bits */
    const char *end;               /* after what was taken, or the start */
};

/* Parses s as parse_integer_n describes, examining at most n characters. */
void __tinsel_parse_number(const char *s, int base, size_t n, struct __tinsel_number *out);
#endif
