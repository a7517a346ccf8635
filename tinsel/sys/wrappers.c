/* Thin wrappers: kernel calls whose C interface takes other arguments than
 * the kernel does.  Results and errno are the stub's unless said. */

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/misc.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

/* Most of these functions fill in fixed arguments and hand the call to a more general one: the
   wait family to wait4, send and recv to sendto and recvfrom, the signal calls to their rt_ forms
   with the set's size in bytes. The others also convert values: getpriority and nice undo the
   kernel's offset, getcwd turns a failure into a null pointer, and sleep and usleep handle a sleep
   that a signal interrupts. abort builds on raise and must keep its order of unblocking, raising
   and exiting. */
#define SIGSET_SIZE 8

long __sys_getpriority(int which, id_t who);
long __sys_getcwd(char *buf, size_t size);
long __sys_reboot(int magic, int magic2, int cmd, void *arg);
long __sys_ppoll(struct pollfd *fds, unsigned long n, const struct timespec *timeout,
                 const sigset_t *mask, size_t size);
/* The empty parentheses leave the arguments unchecked, because the callers below pass two on
   x86_64 and three elsewhere. */
long __sys_statfs64();
long __sys_fstatfs64();

pid_t wait(int *status)
{
    return wait4(-1, status, 0, 0);
}

pid_t wait3(int *status, int options, struct rusage *rusage)
{
    return wait4(-1, status, options, rusage);
}

pid_t waitpid(pid_t pid, int *status, int options)
{
    return wait4(pid, status, options, 0);
}

int setpgrp(void)
{
    return setpgid(0, 0);
}

pid_t getpgrp(void)
{
    return getpgid(0);
}

int creat(const char *path, mode_t mode)
{
    return open(path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

int umount(const char *target)
{
    return umount2(target, 0);
}

#ifdef __x86_64__
/* x86_64's statfs and fstatfs take no structure size. */
int statfs(const char *path, struct statfs *buf)
{
    return (int)__sys_statfs64(path, buf);
}

int fstatfs(int fd, struct statfs *buf)
{
    return (int)__sys_fstatfs64(fd, buf);
}
#else
int statfs(const char *path, struct statfs *buf)
{
    return (int)__sys_statfs64(path, sizeof(struct statfs), buf);
}

int fstatfs(int fd, struct statfs *buf)
{
    return (int)__sys_fstatfs64(fd, sizeof(struct statfs), buf);
}
#endif

int seteuid(uid_t uid)
{
    /* An ID of -1 tells the kernel to leave the real user ID alone. */
    return setreuid((uid_t)-1, uid);
}

int setegid(gid_t gid)
{
    return setregid((gid_t)-1, gid);
}

#ifdef __x86_64__
void __tinsel_restore_rt(void);

/* The kernel returns from an x86_64 handler through a trampoline that the
 * program supplies. */
int sigaction(int sig, const struct sigaction *act, struct sigaction *oact)
{
    struct sigaction kact;
    if (act != 0) {
        /* The caller's structure is const, so the flag and the trampoline go into a copy. A null
           act only queries and is passed on as it is. */
        kact = *act;
        kact.sa_flags |= SA_RESTORER;
        kact.sa_restorer = __tinsel_restore_rt;
        act = &kact;
    }
    return rt_sigaction(sig, act, oact, SIGSET_SIZE);
}
#else
int sigaction(int sig, const struct sigaction *act, struct sigaction *oact)
{
    return rt_sigaction(sig, act, oact, SIGSET_SIZE);
}
#endif

int sigprocmask(int how, const sigset_t *set, sigset_t *oset)
{
    return rt_sigprocmask(how, set, oset, SIGSET_SIZE);
}

int sigpending(sigset_t *set)
{
    return rt_sigpending(set, SIGSET_SIZE);
}

int sigsuspend(const sigset_t *mask)
{
    return rt_sigsuspend(mask, SIGSET_SIZE);
}

int pselect(int n, fd_set *r, fd_set *w, fd_set *e, const struct timespec *timeout,
            const sigset_t *mask)
{
    /* A system call takes at most six arguments, so pselect6 gets the mask and its size through a
       pointer to this pair. */
    struct {
        const sigset_t *mask;
        size_t size;
    } data = {mask, SIGSET_SIZE};
    return pselect6(n, r, w, e, timeout, &data);
}

int ppoll(struct pollfd *fds, unsigned long n, const struct timespec *timeout,
          const sigset_t *mask)
{
    return (int)__sys_ppoll(fds, n, timeout, mask, SIGSET_SIZE);
}

ssize_t send(int fd, const void *buf, size_t len, int flags)
{
    return sendto(fd, buf, len, flags, 0, 0);
}

ssize_t recv(int fd, void *buf, size_t len, int flags)
{
    return recvfrom(fd, buf, len, flags, 0, 0);
}

int reboot(int cmd)
{
    return (int)__sys_reboot((int)0xfee1dead, 0x28121969, cmd, 0);
}

/* The kernel answers 20 - nice, so that its results are never negative. */
int getpriority(int which, id_t who)
{
    long r = __sys_getpriority(which, who);
    /* A raw 15 becomes nice 5, and a raw 21 becomes -1, which looks like a failure: a caller that
       must tell them apart clears errno first. */
    return r >= 0 ? 20 - (int)r : (int)r;
}

#ifdef __x86_64__
/* x86_64 has no nice call: the same through getpriority/setpriority,
 * with the kernel's clamping and its error for a refused raise. */
int nice(int inc)
{
    long r = __sys_getpriority(PRIO_PROCESS, 0);
    if (r < 0)
        return -1;
    /* At nice 5 the raw value is 15, so an inc of 3 gives 20 - 15 + 3 = 8. The sum is a long, so
       that an extreme inc reaches the clamps without overflowing an int. */
    long prio = 20 - r + (long)inc;
    if (prio < -20)
        prio = -20;
    if (prio > 19)
        prio = 19;
    if (setpriority(PRIO_PROCESS, 0, (int)prio) < 0) {
        if (errno == EACCES)
            errno = EPERM;
        return -1;
    }
    return 0;
}
#endif

char *getcwd(char *buf, size_t size)
{
    /* On success the kernel returns a length, so only the sign matters here. */
    return __sys_getcwd(buf, size) < 0 ? 0 : buf;
}

int raise(int sig)
{
    return kill(getpid(), sig);
}

/* The whole seconds still to sleep, rounded up, when a signal cut the
 * sleep short. */
unsigned int sleep(unsigned int seconds)
{
    struct timespec ts = {(time_t)seconds, 0};
    if (nanosleep(&ts, &ts) == 0)
        return 0;
    if (errno != EINTR)
        return ~0u;
    /* With 2 s and 950 ms left the result is 3; with exactly 2 s it is 2. */
    return (unsigned int)ts.tv_sec + (ts.tv_nsec > 0);
}

int usleep(unsigned long usec)
{
    /* 1500000 becomes 1 s and 500000000 ns, which keeps the nanoseconds below one second as
       nanosleep demands. */
    struct timespec ts = {(time_t)(usec / 1000000), (long)(usec % 1000000) * 1000};
    int r;
    /* An interrupted nanosleep stores the remainder in ts, so each retry sleeps just for what is
       left; another error ends the loop. */
    while ((r = nanosleep(&ts, &ts)) < 0 && errno == EINTR)
        ;
    return r;
}

int open_cloexec(const char *path, int flags, mode_t mode)
{
    int fd = open(path, flags, mode);
    /* Skipped after a failed open, so that errno still holds open's reason. */
    if (fd >= 0)
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

int __open_cloexec(const char *path, int flags, mode_t mode)
{
    return open_cloexec(path, flags, mode);
}

int __unlink(const char *path)
{
    return unlink(path);
}

void abort(void)
{
    /* Signal n is bit n - 1 of the set. */
    sigset_t set = 1UL << (SIGABRT - 1);
    /* A blocked SIGABRT would only become pending, and raise would return without its effect. */
    rt_sigprocmask(SIG_UNBLOCK, &set, 0, SIGSET_SIZE);
    raise(SIGABRT);
    /* Reached when SIGABRT is ignored or its handler returns. */
    _exit(255);
}
