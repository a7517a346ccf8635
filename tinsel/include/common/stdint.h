#ifndef _TINSEL_STDINT_H
#define _TINSEL_STDINT_H
/* The compiler's own definitions of the exact-width types. */
#include <stdint-gcc.h>
#endif
