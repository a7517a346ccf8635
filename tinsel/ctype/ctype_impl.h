/* The class table and its bits, shared by the class tests, the case
 * mappings and the parsers. */
#ifndef _TINSEL_CTYPE_IMPL_H
#define _TINSEL_CTYPE_IMPL_H
#include <stdio.h>

#define C_UPPER 0x01
#define C_LOWER 0x02
#define C_DIGIT 0x04
#define C_XDIGIT 0x08
#define C_SPACE 0x10
#define C_PRINT 0x20
#define C_PUNCT 0x40
#define C_CNTRL 0x80

extern const unsigned char __tinsel_ctype[257];

/* The class bits of c: any int, EOF having none, others taken modulo 256. */
static inline unsigned __tinsel_class(int c)
{
    return c == EOF ? 0 : __tinsel_ctype[(c & 0xff) + 1];
}
#endif
