#ifndef _TINSEL_STRINGS_H
#define _TINSEL_STRINGS_H
#include <stddef.h>

void bzero(void *s, size_t n);
/* Compare with lower-case letters (Latin-1) taken as upper case. */
int strcasecmp(const char *a, const char *b);
int strncasecmp(const char *a, const char *b, size_t n);
#endif
