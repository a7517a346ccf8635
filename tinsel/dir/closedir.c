#include <stdlib.h>
#include <unistd.h>
#include "dir_impl.h"

int closedir(DIR *dir)
{
    int r = close(dir->fd);
    free(dir);
    return r;
}
