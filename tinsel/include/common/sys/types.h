/*
 * Fixes the basic system types for targets with 8-byte long, so off_t and off64_t are the same
 * 64-bit type and other headers can build kernel records from them.
 */
#ifndef _TINSEL_SYS_TYPES_H
#define _TINSEL_SYS_TYPES_H
#include <stddef.h>
#include <stdint.h>

typedef long ssize_t;
typedef long off_t;
typedef long off64_t;
typedef int pid_t;
typedef unsigned int uid_t;
typedef unsigned int gid_t;
typedef unsigned int mode_t;
typedef unsigned long dev_t;
typedef unsigned long ino_t;
typedef unsigned long nlink_t;
typedef long time_t;
typedef long suseconds_t;
typedef long clock_t;
typedef long blksize_t;
typedef long blkcnt_t;
typedef unsigned int id_t;
typedef int key_t;
#endif
