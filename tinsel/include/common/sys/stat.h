/*
 * Declares the calls that read and change file metadata, with the kernel's stat record and the
 * macros that decode it. stat, lstat, fstat and newfstatat fill the record, and the S_IS macros
 * then classify its st_mode.
 */
#ifndef _TINSEL_SYS_STAT_H
#define _TINSEL_SYS_STAT_H
#include <sys/types.h>
#include <time.h>

/* The kernel's record; its layout is the same on x86_64 and powerpc64. */
struct stat {
    dev_t st_dev;
    ino_t st_ino;
    nlink_t st_nlink;
    mode_t st_mode;
    uid_t st_uid;
    gid_t st_gid;
    /* Fills the gap after three 4-byte fields, 24 to 36, so that st_rdev starts at the 8-byte
       offset 40. */
    unsigned int __pad0;
    dev_t st_rdev;
    off_t st_size;
    blksize_t st_blksize;
    /* Counted in 512-byte units, whatever st_blksize says. */
    blkcnt_t st_blocks;
    struct timespec st_atim;
    struct timespec st_mtim;
    struct timespec st_ctim;
    unsigned long __unused[3];
};
/* These macros give the older names for whole seconds, and they replace the names everywhere, even
   in unrelated code. */
#define st_atime st_atim.tv_sec
#define st_mtime st_mtim.tv_sec
#define st_ctime st_ctim.tv_sec

/* The file type is a value inside this mask, not a set of flags: S_IFBLK, 0060000, contains the
   bits of both S_IFDIR and S_IFCHR, so compare after masking. */
#define S_IFMT 0170000
#define S_IFDIR 0040000
#define S_IFCHR 0020000
#define S_IFBLK 0060000
#define S_IFREG 0100000
#define S_IFIFO 0010000
#define S_IFLNK 0120000
#define S_IFSOCK 0140000
#define S_ISDIR(m) (((m) & S_IFMT) == S_IFDIR)
#define S_ISCHR(m) (((m) & S_IFMT) == S_IFCHR)
#define S_ISBLK(m) (((m) & S_IFMT) == S_IFBLK)
#define S_ISREG(m) (((m) & S_IFMT) == S_IFREG)
#define S_ISFIFO(m) (((m) & S_IFMT) == S_IFIFO)
#define S_ISLNK(m) (((m) & S_IFMT) == S_IFLNK)
#define S_ISSOCK(m) (((m) & S_IFMT) == S_IFSOCK)

int stat(const char *path, struct stat *buf);
int lstat(const char *path, struct stat *buf);
int fstat(int fd, struct stat *buf);
int newfstatat(int dirfd, const char *path, struct stat *buf, int flags);
int chmod(const char *path, mode_t mode);
int fchmod(int fd, mode_t mode);
int fchmodat(int dirfd, const char *path, mode_t mode, int flags);
int mkdir(const char *path, mode_t mode);
int mkdirat(int dirfd, const char *path, mode_t mode);
int mknod(const char *path, mode_t mode, dev_t dev);
int mknodat(int dirfd, const char *path, mode_t mode, dev_t dev);
mode_t umask(mode_t mask);
/* times[0] is the access time and times[1] the modification time; a null pointer sets both to now. */
int utimensat(int dirfd, const char *path, const struct timespec times[2], int flags);
#endif
