#include "stdio_impl.h"

/* Whole items only; a size of 0 reads nothing. */
size_t fread(void *p, size_t size, size_t count, FILE *f)
{
    if (size == 0 || count == 0)
        return 0;
    if (count > (size_t)-1 / size)
        count = (size_t)-1 / size;
    return __tinsel_read(f, p, size * count) / size;
}
