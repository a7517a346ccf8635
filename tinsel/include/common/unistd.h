/*
 * Declares the calls for processes, files, identities and program execution, along with option
 * parsing. Many come in pairs, where the form ending in "at" takes a directory descriptor against
 * which a relative path is resolved; AT_FDCWD there stands for the current directory.
 */
#ifndef _TINSEL_UNISTD_H
#define _TINSEL_UNISTD_H
#include <sys/types.h>

#define STDIN_FILENO 0
#define STDOUT_FILENO 1
#define STDERR_FILENO 2
/* stdio.h defines the same three names when they are not yet set; the values must stay identical
   so that either include order compiles. */
#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2
/* F_OK has no bits and asks whether the file exists; the others combine, so R_OK | W_OK is 6. */
#define F_OK 0
#define X_OK 1
#define W_OK 2
#define R_OK 4

extern char **environ;

/* Option parsing: no messages are printed, no arguments are permuted. */
extern char *optarg;
extern int optind, opterr, optopt;
int getopt(int argc, char *const argv[], const char *optstring);

/* Ends the process without running atexit functions or flushing streams, as a forked child needs
   when its exec fails. */
__attribute__((noreturn)) void _exit(int status);
pid_t fork(void);
/* The child borrows the parent's memory while the parent waits, so it must go straight to an exec
   call or _exit and must not return from the calling function. */
pid_t vfork(void);
/* May transfer fewer bytes than asked, as may write, so callers that need the full count must
   loop; 0 means end of file. */
ssize_t read(int fd, void *buf, size_t n);
ssize_t write(int fd, const void *buf, size_t n);
ssize_t pread64(int fd, void *buf, size_t n, off_t offset);
ssize_t pwrite64(int fd, const void *buf, size_t n, off_t offset);
int close(int fd);
int link(const char *old, const char *new_path);
int linkat(int olddirfd, const char *old, int newdirfd, const char *new_path, int flags);
int unlink(const char *path);
int __unlink(const char *path);
int unlinkat(int dirfd, const char *path, int flags);
int execve(const char *path, char *const argv[], char *const envp[]);
int chdir(const char *path);
int fchdir(int fd);
int lchown(const char *path, uid_t uid, gid_t gid);
int chown(const char *path, uid_t uid, gid_t gid);
int fchown(int fd, uid_t uid, gid_t gid);
int fchownat(int dirfd, const char *path, uid_t uid, gid_t gid, int flags);
off_t lseek(int fd, off_t offset, int whence);
off64_t lseek64(int fd, off64_t offset, int whence);
pid_t getpid(void);
pid_t getppid(void);
/* When root drops its rights, setgroups and setgid must come first: after setuid the process may
   no longer change its groups. */
int setuid(uid_t uid);
uid_t getuid(void);
uid_t geteuid(void);
int setgid(gid_t gid);
gid_t getgid(void);
gid_t getegid(void);
int seteuid(uid_t uid);
int setegid(gid_t gid);
int setreuid(uid_t ruid, uid_t euid);
int setregid(gid_t rgid, gid_t egid);
int setresuid(uid_t ruid, uid_t euid, uid_t suid);
int setfsuid(uid_t uid);
int setfsgid(gid_t gid);
/* A size of 0 returns the number of groups and leaves list alone. */
int getgroups(int size, gid_t list[]);
int setgroups(size_t size, const gid_t *list);
unsigned int alarm(unsigned int seconds);
int pause(void);
int access(const char *path, int mode);
int faccessat(int dirfd, const char *path, int mode, int flags);
int nice(int inc);
void sync(void);
int rename(const char *old, const char *new_path);
int renameat(int olddirfd, const char *old, int newdirfd, const char *new_path);
int rmdir(const char *path);
int dup(int fd);
/* With fd equal to fd2, dup2 returns it unchanged, while dup3 fails with EINVAL. */
int dup2(int fd, int fd2);
int dup3(int fd, int fd2, int flags);
/* fds[0] is the read end and fds[1] the write end. */
int pipe(int fds[2]);
int pipe2(int fds[2], int flags);
/* Returns 0 when the kernel answers with exactly the address asked for, else -1, leaving the
   recorded break as it was. */
int brk(void *addr);
/* Rounds the break up to 32 bytes before adding the increment and returns that rounded start: from
   0x1004, an increment of 100 returns 0x1020 and sets the break to 0x1084. Even an increment of 0
   can therefore move the break. A refusal returns (void *)-1. */
void *sbrk(long increment);
int setpgid(pid_t pid, pid_t pgid);
pid_t getpgid(pid_t pid);
int setpgrp(void);
pid_t getpgrp(void);
/* Fails for a process group leader, which is why daemons fork before calling it. */
pid_t setsid(void);
pid_t getsid(pid_t pid);
int chroot(const char *path);
int sethostname(const char *name, size_t len);
int setdomainname(const char *name, size_t len);
int symlink(const char *target, const char *path);
int symlinkat(const char *target, int dirfd, const char *path);
/* Adds no ending null and cuts a long target silently; a result equal to size may be incomplete. */
ssize_t readlink(const char *path, char *buf, size_t size);
ssize_t readlinkat(int dirfd, const char *path, char *buf, size_t size);
int ftruncate(int fd, off_t length);
int fsync(int fd);
int fdatasync(int fd);
int __fdatasync(int fd);
char *getcwd(char *buf, size_t size);
unsigned int sleep(unsigned int seconds);
int usleep(unsigned long usec);
int isatty(int fd);
int pivot_root(const char *new_root, const char *put_old);
/* The kernel's log-buffer call (read, clear, console level). */
int __sys_syslog(int type, char *buf, int len);
long clone(unsigned long flags, void *stack, ...);
int getdents64(int fd, void *dirp, size_t count);
/* With offset not null, reading starts at *offset, which is then advanced, and the file position
   of in_fd stays put. */
ssize_t sendfile(int out_fd, int in_fd, off_t *offset, size_t count);
/* At least one of the two descriptors must be a pipe. */
ssize_t splice(int fd_in, off_t *off_in, int fd_out, off_t *off_out, size_t len, unsigned int flags);
/* Both descriptors must be pipes; the data is duplicated and stays readable in fd_in. */
ssize_t tee(int fd_in, int fd_out, size_t len, unsigned int flags);
int flock(int fd, int operation);
int prctl(int option, ...);
int init_module(void *image, unsigned long len, const char *params);
int delete_module(const char *name, unsigned int flags);
long kexec_load(unsigned long entry, unsigned long nr_segments, void *segments, unsigned long flags);
int capget(void *header, void *data);
int capset(void *header, const void *data);
int inotify_init(void);
int inotify_add_watch(int fd, const char *path, unsigned int mask);
int inotify_rm_watch(int fd, int wd);
int swapon(const char *path, int flags);
int swapoff(const char *path);
#ifdef __powerpc64__
long socketcall(int call, unsigned long *args);
#endif

/* Program execution: without a '/', the file is searched in PATH, or in
 * /bin, /usr/bin and the current directory when PATH is not set. */
int execl(const char *path, const char *arg, ...);
/* The argument list ends with a null pointer, and the environment array follows that null. */
int execle(const char *path, const char *arg, ...);
int execlp(const char *file, const char *arg, ...);
int execle_search(const char *file, const char *arg, ...);
int execv(const char *path, char *const argv[]);
int execvp(const char *file, char *const argv[]);
int execvpe(const char *file, char *const argv[], char *const envp[]);
/* A nonzero nochdir keeps the current directory, and a nonzero noclose leaves descriptors 0 to 2
   as they are. */
int daemon(int nochdir, int noclose);
int gethostname(char *buf, size_t len);
int getdomainname(char *buf, size_t len);
#endif
