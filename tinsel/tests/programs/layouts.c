/* The kernel's records as the headers lay them out: each field that a
 * call fills in is printed, for the test to compare with what the host
 * reports.  Arguments: a file, then a directory. */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/misc.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/time.h>
#include <unistd.h>
#include "out.h"

/* Makes one system call after another and prints return values and filled-in fields as lines
   through kv and kvs. stat_fields prints the same thirteen fields for each of the four stat calls,
   under a prefix that keeps the keys apart. Later steps lean on earlier ones: fd serves both fstat
   and fstatfs, the handler's flag is read after raise, and the pipe and socket steps each build on
   what they sent before. Several values that vary between runs are reduced to 0 or 1. */
static void stat_fields(const char *prefix, const struct stat *st)
{
    static const char *names[] = {"dev", "ino", "nlink", "mode", "uid", "gid", "rdev", "size",
                                  "blksize", "blocks", "mtime", "mtime_nsec", "ctime"};
    /* Paired with names by position, so a field added to one array must go at the same place in
       the other. */
    long values[] = {(long)st->st_dev, (long)st->st_ino, (long)st->st_nlink, st->st_mode,
                     st->st_uid, st->st_gid, (long)st->st_rdev, st->st_size, st->st_blksize,
                     st->st_blocks, st->st_mtim.tv_sec, st->st_mtim.tv_nsec, st->st_ctime};
    for (unsigned i = 0; i < sizeof values / sizeof values[0]; i++) {
        out_str(prefix);
        kv(names[i], values[i]);
    }
}

static int blocked_in_handler;
static void on_usr1(int sig)
{
    (void)sig;
    sigset_t now = 0;
    /* With a null new set the first argument is ignored, and the call just reads the current mask
       into now. */
    sigprocmask(SIG_BLOCK, 0, &now);
    blocked_in_handler = (now & (1UL << (SIGUSR2 - 1))) != 0;
}

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    struct stat st;
    kv("stat", stat(argv[1], &st));
    stat_fields("file.", &st);
    kv("lstat", lstat("/dev/null", &st));
    stat_fields("null.", &st);
    int fd = open(argv[1], O_RDONLY);
    kv("fstat", fstat(fd, &st));
    stat_fields("fd.", &st);
    kv("newfstatat", newfstatat(AT_FDCWD, argv[2], &st, 0));
    stat_fields("dir.", &st);

    struct statfs sfs;
    kv("statfs", statfs(argv[2], &sfs));
    kv("statfs.bsize", sfs.f_bsize);
    kv("statfs.blocks", (long)sfs.f_blocks);
    kv("statfs.files", (long)sfs.f_files);
    kv("statfs.namelen", sfs.f_namelen);
    kv("statfs.frsize", sfs.f_frsize);
    kv("statfs.type", sfs.f_type);
    kv("fstatfs", fstatfs(fd, &sfs));
    kv("fstatfs.namelen", sfs.f_namelen);

    struct utsname u;
    kv("uname", uname(&u));
    kvs("uname.sysname", u.sysname);
    kvs("uname.machine", u.machine);
    kvs("uname.release", u.release);

    struct sysinfo si;
    kv("sysinfo", sysinfo(&si));
    kv("sysinfo.procs_positive", si.procs > 0);
    /* totalram counts units of mem_unit bytes, so only the product is a byte count. */
    kv("sysinfo.totalram_bytes", (long)(si.totalram * si.mem_unit));
    kv("sysinfo.uptime", si.uptime);

    /* Some CPU time, then the usage record. */
    volatile unsigned long spin = 0;
    /* spin is volatile, so the compiler has to keep every pass of this loop. */
    for (unsigned long i = 0; i < 20000000; i++)
        spin += i;
    struct rusage ru;
    kv("getrusage", getrusage(RUSAGE_SELF, &ru));
    kv("rusage.utime_usec_ok", ru.ru_utime.tv_usec >= 0 && ru.ru_utime.tv_usec < 1000000);
    kv("rusage.stime_usec_ok", ru.ru_stime.tv_usec >= 0 && ru.ru_stime.tv_usec < 1000000);
    kv("rusage.maxrss_kib", ru.ru_maxrss);
    kv("rusage.minflt_positive", ru.ru_minflt > 0);

    struct timeval tv;
    kv("gettimeofday", gettimeofday(&tv, 0));
    kv("timeval.sec", tv.tv_sec);
    kv("timeval.usec_ok", tv.tv_usec >= 0 && tv.tv_usec < 1000000);

    /* sigaction: what goes in comes back out, and the mask applies. */
    struct sigaction sa, old;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_usr1;
    sa.sa_flags = SA_RESTART;
    /* Signal n is bit n - 1, since there is no signal 0; where SIGUSR2 is 12 this is bit 11,
       printed below as 2048. */
    sa.sa_mask = 1UL << (SIGUSR2 - 1);
    kv("sigaction", sigaction(SIGUSR1, &sa, 0));
    memset(&old, 0, sizeof old);
    kv("sigaction_old", sigaction(SIGUSR1, 0, &old));
    kv("sigaction.handler_same", old.sa_handler == on_usr1);
    kv("sigaction.restart", (old.sa_flags & SA_RESTART) != 0);
    kv("sigaction.mask", (long)old.sa_mask);
    /* The handler runs before raise returns, so its flag is set by the next line. */
    raise(SIGUSR1);
    kv("sigaction.blocked_in_handler", blocked_in_handler);

    /* iovec and pollfd. */
    int p[2];
    kv("pipe", pipe(p));
    struct iovec out[2] = {{"ab", 2}, {"cde", 3}};
    kv("writev", writev(p[1], out, 2));
    char x[2], y[8];
    /* Buffers fill in order: of the five bytes, x takes "ab" and y takes "cde", leaving the rest
       of y unwritten. */
    struct iovec in[2] = {{x, 2}, {y, sizeof y}};
    kv("readv", readv(p[0], in, 2));
    kv("readv.split", x[0] == 'a' && x[1] == 'b' && y[0] == 'c' && y[2] == 'e');
    /* The readv emptied the pipe, so this byte is what makes the read end ready for POLLIN. */
    write(p[1], "z", 1);
    struct pollfd pf[2] = {{p[0], POLLIN, 0}, {p[1], POLLOUT, 0}};
    kv("poll", poll(pf, 2, 0));
    kv("poll.revents0", pf[0].revents);
    kv("poll.revents1", pf[1].revents);
    kv("poll.fd1", pf[1].fd == p[1]);

    /* Five- and six-argument calls: a datagram to this socket's own
     * address, and the sender's address read back. */
    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr self;
    memset(&self, 0, sizeof self);
    self.sa_family = AF_INET;
    /* sa_data holds two port bytes, then four address bytes: indexes 2 and 5 make loopback, and
       the port stays 0 for the kernel to choose. */
    self.sa_data[2] = 127;
    self.sa_data[5] = 1;
    kv("bind", bind(udp, &self, 16));
    socklen_t len = sizeof self;
    /* Replaces port 0 with the chosen one, which sendto needs as its destination and the final
       memcmp as its reference. */
    kv("getsockname", getsockname(udp, &self, &len));
    kv("sendto", sendto(udp, "hello", 5, 0, &self, 16));
    struct sockaddr from;
    memset(&from, 0, sizeof from);
    socklen_t from_len = sizeof from;
    char got[8];
    kv("recvfrom", recvfrom(udp, got, sizeof got, 0, &from, &from_len));
    kv("recvfrom.len", from_len);
    kv("recvfrom.same_address", memcmp(&from, &self, 16) == 0);
    return 0;
}
