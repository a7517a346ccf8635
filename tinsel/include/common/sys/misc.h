/*
 * Holds the records and constants for polling, vectored I/O, system information, mounting,
 * scheduling and reboot. The kernel reads or fills these records directly, so their field order
 * and widths are part of its interface and must not be rearranged.
 */
#ifndef _TINSEL_SYS_MISC_H
#define _TINSEL_SYS_MISC_H
/* Declarations of the remaining kernel calls, grouped in one header. */
#include <sys/types.h>
#include <sys/time.h>
#include <signal.h>

struct pollfd {
    int fd;
    short events;
    /* Written by the kernel; POLLERR, POLLHUP and POLLNVAL can appear here without being requested
       in events. */
    short revents;
};
#define POLLIN 0x001
#define POLLPRI 0x002
#define POLLOUT 0x004
#define POLLERR 0x008
#define POLLHUP 0x010
#define POLLNVAL 0x020

typedef struct {
    /* One bit per descriptor, 0 to 1023: with 8-byte longs this is 1024 / 64 = 16 words. */
    unsigned long fds_bits[1024 / (8 * sizeof(unsigned long))];
} fd_set;

struct iovec {
    void *iov_base;
    size_t iov_len;
};

struct utsname {
    /* Each array holds up to 64 characters and the terminating zero. */
    char sysname[65], nodename[65], release[65], version[65], machine[65], domainname[65];
};

struct tms {
    clock_t tms_utime, tms_stime, tms_cutime, tms_cstime;
};

struct utimbuf {
    time_t actime;
    time_t modtime;
};

struct sysinfo {
    long uptime;
    /* Fixed-point load averages with 16 fraction bits: 65536 stands for 1.0. */
    unsigned long loads[3];
    unsigned long totalram, freeram, sharedram, bufferram, totalswap, freeswap;
    unsigned short procs, pad;
    unsigned long totalhigh, freehigh;
    /* The memory and swap amounts above count units of this many bytes, so multiply before using
       them as bytes. */
    unsigned int mem_unit;
    /* Tail padding: with 8-byte longs it is 20 - 16 - 4 = 0 bytes, a zero-length array the
       compiler accepts as an extension. */
    char _f[20 - 2 * sizeof(long) - sizeof(int)];
};

struct sched_param {
    int sched_priority;
};

int poll(struct pollfd *fds, unsigned long n, int timeout);
int ppoll(struct pollfd *fds, unsigned long n, const struct timespec *timeout, const sigset_t *mask);
int select(int n, fd_set *r, fd_set *w, fd_set *e, struct timeval *timeout);
int pselect(int n, fd_set *r, fd_set *w, fd_set *e, const struct timespec *timeout,
            const sigset_t *mask);
/* The raw kernel form: mask points to a pair holding the set's address and its size, not to the
   set itself. */
int pselect6(int n, fd_set *r, fd_set *w, fd_set *e, const struct timespec *timeout, void *mask);
ssize_t readv(int fd, const struct iovec *iov, int n);
ssize_t writev(int fd, const struct iovec *iov, int n);
int uname(struct utsname *buf);
clock_t times(struct tms *buf);
int utime(const char *path, const struct utimbuf *times);
int sysinfo(struct sysinfo *info);
int mount(const char *source, const char *target, const char *type, unsigned long flags,
          const void *data);
int umount(const char *target);
int umount2(const char *target, int flags);
int reboot(int cmd);
int sched_setscheduler(pid_t pid, int policy, const struct sched_param *param);
int sched_yield(void);
int sched_setaffinity(pid_t pid, size_t size, const void *mask);
int sched_getaffinity(pid_t pid, size_t size, void *mask);

#define RB_AUTOBOOT 0x01234567
/* Too large for int, so the constant is unsigned; passing it to reboot's int parameter keeps the
   bits and makes it negative. */
#define RB_HALT_SYSTEM 0xcdef0123
#define RB_POWER_OFF 0x4321fedc
#define RB_ENABLE_CAD 0x89abcdef
#define RB_DISABLE_CAD 0
#endif
