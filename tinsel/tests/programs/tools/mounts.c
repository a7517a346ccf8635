/* mounts [TABLE]: each mounted file system as "WHAT on WHERE type TYPE
 * (OPTIONS)", from /proc/self/mounts or the given table. */
#include <errno.h>
#include <mntent.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv)
{
    const char *table = argc > 1 ? argv[1] : "/proc/self/mounts";
    FILE *f = setmntent(table, "r");
    if (f == 0) {
        fprintf(stderr, "mounts: %s: %s\n", table, strerror(errno));
        return 1;
    }
    struct mntent *m;
    while ((m = getmntent(f)) != 0)
        printf("%s on %s type %s (%s)\n", m->mnt_fsname, m->mnt_dir, m->mnt_type, m->mnt_opts);
    endmntent(f);
    return 0;
}
