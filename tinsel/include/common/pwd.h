/*
 * Describes a user account record and declares its lookup by name or by numeric id.
 */
#ifndef _TINSEL_PWD_H
#define _TINSEL_PWD_H
#include <sys/types.h>

/* The database knows root only. */
struct passwd {
    char *pw_name;
    char *pw_passwd;
    uid_t pw_uid;
    gid_t pw_gid;
    char *pw_gecos;
    char *pw_dir;
    char *pw_shell;
};

struct passwd *getpwnam(const char *name);
struct passwd *getpwuid(uid_t uid);
#endif
