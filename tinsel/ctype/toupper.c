/* Case mapping flips bit 0x20 between the upper and lower classes.  223
 * and 255 are lower case letters without a single-byte upper case, so
 * they map to themselves. */
#include <ctype.h>
#include "ctype_impl.h"

int toupper(int c)
{
    if (!(__tinsel_class(c) & C_LOWER))
        return c;
    c &= 0xff;
    return c == 223 || c == 255 ? c : c & ~0x20;
}

int tolower(int c)
{
    return __tinsel_class(c) & C_UPPER ? (c & 0xff) | 0x20 : c;
}
