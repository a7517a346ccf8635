#include <stdlib.h>
#include <unistd.h>

int clearenv(void)
{
    static char *empty[1];
    empty[0] = 0;
    environ = empty;
    return 0;
}
