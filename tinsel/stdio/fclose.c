#include <stdlib.h>
#include <unistd.h>
#include "stdio_impl.h"

/* A failed flush is the result even though the descriptor closes fine:
 * the caller must learn that output was lost. */
int fclose(FILE *f)
{
    int flushed = __tinsel_flush(f);
    int closed = close(f->fd);
    f->prev->next = f->next;
    f->next->prev = f->prev;
    if (f < __tinsel_std_streams || f >= __tinsel_std_streams + 3)
        free(f);
    return flushed < 0 ? -1 : closed;
}
