/*
 * Prints the given prefix and errno's message to stderr.
 */
#include <errno.h>
#include <string.h>
#include "stdio_impl.h"

void perror(const char *s)
{
    fprintf(stderr, "%s: %s\n", s, strerror(errno));
}
