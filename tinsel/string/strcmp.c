/*
 * Stops at the first difference or shared terminator and subtracts unsigned bytes.
 */
#include <string.h>

int strcmp(const char *a, const char *b)
{
    while (*a && *a == *b)
        a++, b++;
    return (unsigned char)*a - (unsigned char)*b;
}
