/*
 * Declares the calls that report a mounted file system's type, size and free space.
 */
#ifndef _TINSEL_SYS_STATFS_H
#define _TINSEL_SYS_STATFS_H
#include <sys/types.h>

/* The kernel's 64-bit record (120 bytes on both targets). */
struct statfs {
    long f_type;
    long f_bsize;
    /* f_bfree includes blocks reserved for privileged users; f_bavail leaves them out. */
    unsigned long f_blocks, f_bfree, f_bavail, f_files, f_ffree;
    struct { int __val[2]; } f_fsid;
    long f_namelen;
    long f_frsize;
    long f_flags;
    long f_spare[4];
};

int statfs(const char *path, struct statfs *buf);
int fstatfs(int fd, struct statfs *buf);
#endif
