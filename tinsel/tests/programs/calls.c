/* The errno convention and the wrappers, one case per argument:
 *   errors  failing calls and their errno values, errno kept on success
 *   prio    getpriority / setpriority / nice
 *   sleep   sleep cut short by a signal
 *   abort   abort with a returning SIGABRT handler (status 255)
 *   blocked abort with SIGABRT blocked and no handler (killed by it)
 *   misc    getcwd, creat/umount/statfs/wait family, send/recv, pselect/ppoll
 *   signals usleep through signals, sigpending/sigsuspend, pselect's mask,
 *           wait3's usage, seteuid/setegid, setpgrp */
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
#include <sys/wait.h>
#include <unistd.h>
#include "out.h"

/* Each run exercises one group of calls, picked by main from the first argument, and passes every
   outcome to kv under a name. A wrong outcome does not change the exit status, which is 2 only for
   an unknown group. The groups leave lasting changes behind, such as dropped privileges, installed
   handlers or a raised nice value, so each needs a process of its own. Handlers report back
   through got_signal and usr1_count, which the groups read after the interrupted call returns. */
static void errors(const char *dir)
{
    char buf[8];
    errno = 0;
    kv("read_badfd", read(-1, buf, 1));
    kv("read_badfd.errno", errno);
    kv("getpid_ok", getpid() > 0);
    kv("errno_after_success", errno);
    /* An arbitrary value, to show that the failing close replaces it. */
    errno = 1234;
    kv("close_badfd", close(9999));
    kv("close_badfd.errno", errno);
    kv("open_missing", open("/nonexistent/file", O_RDONLY));
    kv("open_missing.errno", errno);
    /* The comma operator makes sure that the call has finished before errno is read. */
    kv("unlink_dir.errno", (unlink("/") , errno));
    kv("mkdir_exists.errno", (mkdir("/", 0755), errno));
    /* The opposite case: a successful call must leave this 77 in place. */
    errno = 77;
    kv("write_ok", write(1, "", 0));
    kv("errno_kept", errno);

    /* Permission: as an unprivileged user, a file only root may read. */
    char path[512];
    strcpy(path, dir);
    strcpy(path + strlen(path), "/secret");
    int fd = creat(path, 0600);
    kv("creat_ok", fd >= 0);
    close(fd);
    /* The group goes first, because setgid would be refused once setuid has given up root. */
    kv("setgid", setgid(65534));
    kv("setuid", setuid(65534));
    kv("open_denied", open(path, O_RDONLY));
    kv("open_denied.errno", errno);
    /* Signal 0 delivers nothing and only tests for permission. */
    kv("kill_init.errno", (kill(1, 0), errno));
}

static void prio(void)
{
    kv("prio0", getpriority(PRIO_PROCESS, 0));
    kv("set5", setpriority(PRIO_PROCESS, 0, 5));
    kv("prio5", getpriority(PRIO_PROCESS, 0));
    /* Relative to the 5 set above, hence 8 in the next reading. */
    kv("nice3", nice(3));
    kv("prio8", getpriority(PRIO_PROCESS, 0));
    kv("set19", setpriority(PRIO_PROCESS, 0, 19));
    kv("prio19", getpriority(PRIO_PROCESS, 0));
    /* Going from 19 to -19 needs privilege. The kernel then answers 20 + 19 = 39, which
       getpriority must turn back into -19. */
    kv("set_minus19", setpriority(PRIO_PROCESS, 0, -19));
    kv("prio_minus19", getpriority(PRIO_PROCESS, 0));
    kv("bad_which", getpriority(99, 0));
    kv("bad_which.errno", errno);
}

static int got_signal;
static void on_signal(int sig)
{
    got_signal = sig;
}

static void nap(void)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    kv("sigaction", sigaction(SIGALRM, &sa, 0));
    /* A little over 2 s into the sleep: 2.95 s are left, which is 3 whole
     * seconds rounded up (its seconds part alone would say 2). */
    struct itimerval it = {{0, 0}, {2, 50000}};
    setitimer(ITIMER_REAL, &it, 0);
    kv("sleep_left", sleep(5));
    kv("signal", got_signal);
    kv("sleep_zero", sleep(0));
    kv("usleep", usleep(1000));
}

static void abort_returning(void)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigaction(SIGABRT, &sa, 0);
    sigset_t set = 1UL << (SIGABRT - 1);
    /* Blocked on purpose: the handler can only run if abort unblocks the signal, and since it
       returns, abort has to go on to its own exit. */
    sigprocmask(SIG_BLOCK, &set, 0);
    out_str("aborting\n");
    abort();
}

static void abort_blocked(void)
{
    sigset_t set = 1UL << (SIGABRT - 1), old = 0;
    sigprocmask(SIG_BLOCK, &set, 0);
    /* A null set changes nothing and just fetches the current mask, which proves that the block
       took hold before abort is called. */
    sigprocmask(SIG_BLOCK, 0, &old);
    kv("blocked", (old & set) != 0);
    abort();
}

static int signal_ignore(void)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_IGN;
    return sigaction(SIGUSR1, &sa, 0);
}

static void misc(const char *dir)
{
    char cwd[512];
    kv("chdir", chdir(dir));
    kvs("getcwd", getcwd(cwd, sizeof cwd));
    /* Two bytes hold no path longer than "/", so the call fails with ERANGE in a deeper directory. */
    kv("getcwd_small_null", getcwd(cwd, 2) == 0);
    kv("getcwd_small.errno", errno);
    int fd = creat("made", 0644);
    kv("creat", fd >= 0);
    kv("creat_write", write(fd, "xyz", 3));
    struct stat st;
    kv("fstat", fstat(fd, &st));
    kv("fstat_size", st.st_size);
    kv("fstat_isreg", S_ISREG(st.st_mode));
    close(fd);
    int cfd = open_cloexec("made", O_RDONLY, 0);
    kv("cloexec_flag", fcntl(cfd, F_GETFD));
    kv("cloexec_missing", open_cloexec("missing", O_RDONLY, 0));
    struct statfs sfs;
    kv("statfs", statfs(".", &sfs));
    kv("statfs_bsize_positive", sfs.f_bsize > 0);
    kv("fstatfs", fstatfs(cfd, &sfs));
    kv("umount_notmounted", umount("made"));
    kv("umount.errno", errno);
    /* Works although cfd is still open, as unlink removes just the name; the second attempt finds
       nothing. */
    kv("unlink2", __unlink("made"));
    kv("unlink2_again.errno", (__unlink("made"), errno));

    int sv[2];
    kv("socketpair", socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    kv("send", send(sv[0], "ping", 4, 0));
    char buf[8];
    kv("recv", recv(sv[1], buf, sizeof buf, 0));
    struct pollfd p = {sv[1], POLLIN, 0};
    struct timespec zero = {0, 0};
    /* recv has drained the four bytes, so with a zero timeout nothing is ready and the result is
       0. */
    kv("ppoll_empty", ppoll(&p, 1, &zero, 0));
    send(sv[0], "x", 1, 0);
    kv("ppoll_ready", ppoll(&p, 1, &zero, 0));
    fd_set r;
    memset(&r, 0, sizeof r);
    /* The set is an array of 64-bit words: descriptor 5 is bit 5 of word 0, descriptor 70 bit 6 of
       word 1. */
    r.fds_bits[sv[1] / 64] |= 1UL << (sv[1] % 64);
    sigset_t none = 0;
    /* The "x" is still unread, so the descriptor counts as ready. The first argument is the
       highest descriptor plus one. */
    kv("pselect", pselect(sv[1] + 1, &r, 0, 0, &zero, &none));

    pid_t child = fork();
    if (child == 0)
        _exit(7);
    int status = 0;
    kv("waitpid_is_child", waitpid(child, &status, 0) == child);
    kv("child_status", WEXITSTATUS(status));
    /* A vfork child borrows the parent's memory, so it does nothing but _exit. */
    child = vfork();
    if (child == 0)
        _exit(8);
    kv("wait_is_child", wait(&status) == child);
    kv("vfork_status", WEXITSTATUS(status));
    /* Both children have been collected, which leaves ECHILD. */
    kv("wait_none.errno", (wait(&status), errno));
    kv("getpgrp_is_pgid", getpgrp() == getpgid(0));
    /* Ignoring SIGUSR1 has to come first, since its default action would end the process. */
    kv("raise_ignored", (signal_ignore(), raise(SIGUSR1)));
}

static int usr1_count;
static void on_usr1(int sig)
{
    (void)sig;
    usr1_count++;
}

static long now_usec(void)
{
    struct timeval tv;
    gettimeofday(&tv, 0);
    return tv.tv_sec * 1000000L + tv.tv_usec;
}

static void signals(void)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigaction(SIGALRM, &sa, 0);
    /* A timer every 20 ms: usleep goes on with the remainder each time. */
    struct itimerval it = {{0, 20000}, {0, 20000}};
    setitimer(ITIMER_REAL, &it, 0);
    long t0 = now_usec();
    /* The timer fires about ten times in these 200 ms; without the retries the sleep would end
       after some 20 ms. */
    kv("usleep", usleep(200000));
    kv("usleep_full", now_usec() - t0 >= 200000);
    struct itimerval off = {{0, 0}, {0, 0}};
    /* A zero time disarms the timer. Otherwise SIGALRM could end the sigsuspend and pselect waits
       below. */
    setitimer(ITIMER_REAL, &off, 0);

    sa.sa_handler = on_usr1;
    sigaction(SIGUSR1, &sa, 0);
    sigset_t usr1 = 1UL << (SIGUSR1 - 1), pending = 0, none = 0;
    sigprocmask(SIG_BLOCK, &usr1, 0);
    /* Stays pending while blocked, so the count is still 0 until sigsuspend installs the empty
       mask. */
    raise(SIGUSR1);
    kv("sigpending", sigpending(&pending));
    kv("sigpending.usr1", (pending & usr1) != 0);
    kv("handled_while_blocked", usr1_count);
    /* Returns -1 with EINTR once the handler has run, and puts the blocking mask back. */
    kv("sigsuspend", sigsuspend(&none));
    kv("sigsuspend.errno", errno);
    kv("handled_in_suspend", usr1_count);
    /* Still blocked outside: pselect's mask lets it in, cutting the wait. */
    raise(SIGUSR1);
    struct timespec second = {1, 0};
    t0 = now_usec();
    kv("pselect", pselect(0, 0, 0, 0, &second, &none));
    kv("pselect.errno", errno);
    kv("pselect_cut_short", now_usec() - t0 < 500000);
    kv("handled_in_pselect", usr1_count);

    pid_t child = fork();
    if (child == 0) {
        /* volatile keeps the loop from being optimized away, so that the child uses processor time
           for wait3 to report. */
        volatile unsigned long spin = 0;
        for (unsigned long i = 0; i < 30000000; i++)
            spin += i;
        _exit(3);
    }
    int status = 0;
    struct rusage ru;
    memset(&ru, 0, sizeof ru);
    kv("wait3_is_child", wait3(&status, 0, &ru) == child);
    kv("wait3_status", WEXITSTATUS(status));
    kv("wait3_usage", ru.ru_utime.tv_sec > 0 || ru.ru_utime.tv_usec > 0);

    /* Group before user here, and user before group on the way back: changing the group needs the
       effective root that seteuid gives up. */
    kv("setegid", setegid(65534));
    kv("seteuid", seteuid(65534));
    /* Packs both IDs into one number: real 0 and effective 65534 give 65534, while a changed real
       ID would add millions. */
    kv("ids", (long)getuid() * 1000000 + geteuid());
    kv("gids", (long)getgid() * 1000000 + getegid());
    kv("seteuid_back", seteuid(0));
    kv("setegid_back", setegid(0));
    /* Done in a child, so that the parent keeps its own process group. */
    child = fork();
    if (child == 0)
        _exit(setpgrp() == 0 && getpgrp() == getpid() ? 0 : 1);
    waitpid(child, &status, 0);
    kv("setpgrp_child", WEXITSTATUS(status));
}

int main(int argc, char **argv)
{
    const char *what = argc > 1 ? argv[1] : "";
    const char *dir = argc > 2 ? argv[2] : "/tmp";
    if (!strcmp(what, "errors"))
        errors(dir);
    else if (!strcmp(what, "prio"))
        prio();
    else if (!strcmp(what, "sleep"))
        nap();
    else if (!strcmp(what, "abort"))
        abort_returning();
    else if (!strcmp(what, "blocked"))
        abort_blocked();
    else if (!strcmp(what, "misc"))
        misc(dir);
    else if (!strcmp(what, "signals"))
        signals();
    else
        return 2;
    return 0;
}
