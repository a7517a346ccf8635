/*
 * Gives the numbers and prototypes used to open files and to change the flags of open descriptors.
 */
#ifndef _TINSEL_FCNTL_H
#define _TINSEL_FCNTL_H
#include <sys/types.h>
#include <bits/fcntl.h>

#define O_RDONLY 00
#define O_WRONLY 01
#define O_RDWR 02
/* The access mode is a two-bit number, not a set of flags: mask with this and compare, since
   O_RDONLY is 0 and cannot be tested with &. */
#define O_ACCMODE 03
#define O_CREAT 0100
#define O_EXCL 0200
#define O_NOCTTY 0400
#define O_TRUNC 01000
#define O_APPEND 02000
#define O_NONBLOCK 04000
#define O_NDELAY O_NONBLOCK
#define O_SYNC 04010000
#define O_CLOEXEC 02000000
#define O_PATH 010000000

#define F_DUPFD 0
#define F_GETFD 1
#define F_SETFD 2
#define F_GETFL 3
#define F_SETFL 4
#define FD_CLOEXEC 1

#define AT_FDCWD (-100)
#define AT_SYMLINK_NOFOLLOW 0x100
#define AT_REMOVEDIR 0x200
#define AT_SYMLINK_FOLLOW 0x400
/* Shares its value with AT_REMOVEDIR; the call decides the meaning, faccessat for this one and
   unlinkat for the other. */
#define AT_EACCESS 0x200

int open(const char *path, int flags, ...);
int openat(int dirfd, const char *path, int flags, ...);
int creat(const char *path, mode_t mode);
int fcntl(int fd, int cmd, ...);
/* open with the close-on-exec flag set on the new descriptor. */
int open_cloexec(const char *path, int flags, mode_t mode);
int __open_cloexec(const char *path, int flags, mode_t mode);
#endif
