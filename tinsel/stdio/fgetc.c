/*
 * Takes single bytes from the buffered input and refills through __tinsel_read once it is empty.
 */
#include "stdio_impl.h"

int fgetc(FILE *f)
{
    unsigned char c;
    if (f->in) {
        f->in--;
        return *f->data++;
    }
    return __tinsel_read(f, &c, 1) == 1 ? c : EOF;
}

int getc(FILE *f)
{
    return fgetc(f);
}

int getchar(void)
{
    return fgetc(stdin);
}
