#ifndef _TINSEL_GRP_H
#define _TINSEL_GRP_H
#include <sys/types.h>

/* The database knows root only. */
struct group {
    char *gr_name;
    char *gr_passwd;
    gid_t gr_gid;
    char **gr_mem;
};

struct group *getgrnam(const char *name);
struct group *getgrgid(gid_t gid);
#endif
