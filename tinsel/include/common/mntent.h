/*
 * Reads a mount table such as /etc/mtab through a stdio stream: setmntent opens it, getmntent
 * takes one entry per call, endmntent closes it.
 */
#ifndef _TINSEL_MNTENT_H
#define _TINSEL_MNTENT_H
#include <stdio.h>

#define MOUNTED "/etc/mtab"
#define _PATH_MOUNTED MOUNTED

struct mntent {
    char *mnt_fsname;
    char *mnt_dir;
    char *mnt_type;
    char *mnt_opts;
    int mnt_freq;
    int mnt_passno;
};

FILE *setmntent(const char *file, const char *type);
int endmntent(FILE *f);
struct mntent *getmntent(FILE *f);
struct mntent *getmntent_r(FILE *f, struct mntent *entry, char *buf, int size);
#endif
