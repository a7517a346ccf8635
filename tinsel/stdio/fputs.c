#include <string.h>
#include "stdio_impl.h"

/* The count written (C asks only for a non-negative value). */
int fputs(const char *s, FILE *f)
{
    return (int)__tinsel_write_buffered(f, (const unsigned char *)s, strlen(s));
}

int puts(const char *s)
{
    size_t n = strlen(s);
    if (__tinsel_write_buffered(stdout, (const unsigned char *)s, n) < n)
        return EOF;
    return fputc('\n', stdout);
}
