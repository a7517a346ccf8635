#include <errno.h>

/* One errno per process; code built against other C libraries' headers
 * reaches it through this. */
int *__errno_location(void)
{
    return &errno;
}
