#include "stdio_impl.h"

/* Returns buf when at least one character was stored, so that a last line
 * without a newline is not lost; null at end of file with nothing stored,
 * on a read error during the call, or when n is negative. */
char *fgets(char *buf, int n, FILE *f)
{
    if (n < 0)
        return 0;
    if (n == 0)
        return buf;
    /* The error flag is sticky: watch for a new error only. */
    unsigned char had_error = f->error;
    f->error = 0;
    int i = 0, failed = 0;
    while (i < n - 1) {
        int c = fgetc(f);
        if (c == EOF) {
            failed = f->error || i == 0;
            break;
        }
        buf[i++] = (char)c;
        if (c == '\n')
            break;
    }
    buf[i] = 0;
    f->error |= had_error;
    return failed ? 0 : buf;
}
