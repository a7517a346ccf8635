#ifndef _TINSEL_DIR_IMPL_H
#define _TINSEL_DIR_IMPL_H
#include <dirent.h>

#define DIR_BUFSIZE 16240

/* One allocation: the descriptor, what is left of the last getdents64
 * read, and the buffer it read into. */
struct __tinsel_dir {
    int fd;
    int left;
    char *next;
    char buf[DIR_BUFSIZE];
};
#endif
