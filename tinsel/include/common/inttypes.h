/*
 * Declares the string-to-number conversions for the widest integer types.
 */
#ifndef _TINSEL_INTTYPES_H
#define _TINSEL_INTTYPES_H
#include <stdint.h>

intmax_t strtoimax(const char *s, char **end, int base);
uintmax_t strtoumax(const char *s, char **end, int base);
#endif
