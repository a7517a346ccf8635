/* The runtime's system services, one family per argument:
 *   syslog IDENT OPTIONS MSG  one line per message form (OPTIONS: a
 *                             number); "long" sends a 2000-character one
 *   pty                       a pseudo-terminal round trip
 *   dir PATH                  scandir sorted, filtered, unsorted; readdir
 *   realpath PATH...          each path resolved, into a buffer and not
 *   mounts FILE [SIZE]        the table through getmntent (or getmntent_r
 *                             with a SIZE-byte buffer)
 *   mount DIR                 mount a tmpfs on DIR, find it, unmount it
 *   ids                       the user and group database, host names
 *   resvport                  bindresvport
 *   boot                      reboot, kexec_load, init_module refused */
#include <netinet/in.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <mntent.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

/* "name=result errno=N", errno cleared before and read after the call. */
#define SHOW(name, expr)                                                                \
    do {                                                                                \
        errno = 0;                                                                      \
        long r_ = (long)(expr);                                                         \
        printf("%s=%ld errno=%d\n", name, r_, errno);                                  \
    } while (0)

#include <sys/misc.h>

/* Sends the long text alone, or four short forms that vary priority, facility and format; the
   options number goes to openlog as given. */
static void logging(const char *ident, int options, const char *msg)
{
    /* An IDENT of "-" stands for none: openlog then gets a null pointer. */
    openlog(strcmp(ident, "-") ? ident : 0, options, LOG_DAEMON);
    if (strcmp(msg, "long") == 0) {
        static char text[2001];
        /* Only 2000 of the 2001 bytes are written; the last stays zero because the array is
           static, and ends the string. */
        for (int i = 0; i < 2000; i++)
            text[i] = (char)('a' + i % 26);
        syslog(LOG_ERR | LOG_DAEMON, "%s", text);
    } else {
        syslog(LOG_ERR | LOG_DAEMON, "%s", msg);
        /* No facility here, so the LOG_DAEMON given to openlog applies; the next call overrides it
           with LOG_LOCAL0. */
        syslog(LOG_DEBUG, "%s with newline\n", msg);
        syslog(LOG_WARNING | LOG_LOCAL0, "%s number %d", msg, 42);
        /* %m expands to the text for errno as it stands at the call, so nothing may come between
           this and syslog. The doubled signs must come out as "100% %m", with that last %m left
           unexpanded. */
        errno = ENOENT;
        syslog(LOG_NOTICE, "%s %m, 100%% %%m", msg);
    }
    closelog();
}

static void pty(void)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    printf("master=%d\n", master >= 0);
    printf("grantpt=%d\n", grantpt(master));
    /* A Linux slave stays locked until this call; opening it earlier would fail. */
    printf("unlockpt=%d\n", unlockpt(master));
    char *name = ptsname(master);
    unsigned int n = 99;
    /* The number comes straight from the kernel, so the expected name does not depend on ptsname. */
    ioctl(master, TIOCGPTN, &n);
    char expect[32];
    snprintf(expect, sizeof expect, "/dev/pts/%u", n);
    printf("ptsname.matches=%d\n", name && strcmp(name, expect) == 0);
    int slave = open(name, O_RDWR | O_NOCTTY);
    printf("slave=%d\n", slave >= 0);
    printf("isatty.slave=%d\nisatty.master=%d\n", isatty(slave), isatty(master));
    /* The slave's output first: the master would read the echo of its own
     * input too. */
    char buf[64];
    /* A new terminal turns newline into carriage return and newline on output: the 5 bytes written
       here are read as 6. */
    write(slave, "back\n", 5);
    ssize_t r = read(master, buf, sizeof buf - 1);
    buf[r < 0 ? 0 : r] = 0;
    printf("to_master.crlf=%d\n", strcmp(buf, "back\r\n") == 0);
    /* The slave reads by lines, so the newline is what lets its read return; it also ends the
       result line printed below. */
    write(master, "hello\n", 6);
    r = read(slave, buf, sizeof buf - 1);
    buf[r < 0 ? 0 : r] = 0;
    printf("to_slave=%s", buf);
    int other = getpt();
    /* Compares with the copy in expect rather than name, since ptsname may reuse the storage name
       points to. */
    printf("getpt.other=%d\n", other >= 0 && strcmp(ptsname(other), expect) != 0);
    int fds[2];
    pipe(fds);
    errno = 0;
    printf("pipe.isatty=%d\n", isatty(fds[0]));
    printf("pipe.ptsname=%d\n", ptsname(fds[0]) == 0);
    SHOW("pipe.unlockpt", unlockpt(fds[0]));
    SHOW("pipe.grantpt", grantpt(fds[0]));
}

/* Drops every name with a leading dot, hidden files as well as "." and "..". */
static int no_dots(const struct dirent *d)
{
    return d->d_name[0] != '.';
}

static void directory(const char *path)
{
    struct dirent **list;
    /* scandir allocates each entry and the array holding them, so both levels are freed. */
    int n = scandir(path, &list, 0, alphasort);
    printf("sorted=%d\n", n);
    for (int i = 0; i < n; i++) {
        printf("name=%s\n", list[i]->d_name);
        free(list[i]);
    }
    free(list);
    /* Without a comparison function the order is whatever the directory yields, so only counts are
       printed. */
    n = scandir(path, &list, no_dots, 0);
    printf("filtered=%d\n", n);
    long check = 0;
    for (int i = 0; i < n; i++) {
        /* Adds 1 per entry with a nonzero record length and inode number; the sum equals n when
           all are filled in. */
        check += list[i]->d_reclen > 0 && list[i]->d_ino != 0;
        free(list[i]);
    }
    free(list);
    printf("filtered.records=%ld\n", check);
    DIR *dir = opendir(path);
    long count = 0;
    /* Unfiltered, so "." and ".." count too where the file system reports them. */
    while (readdir(dir))
        count++;
    printf("readdir=%ld\nclosedir=%d\n", count, closedir(dir));
    SHOW("missing", scandir("/nonexistent", &list, 0, 0));
    SHOW("opendir.file", opendir("/dev/null") == 0);
}

static void resolve(int n, char **paths)
{
    for (int i = 0; i < n; i++) {
        char buf[4096];
        errno = 0;
        char *r = realpath(paths[i], buf);
        /* With a null buffer realpath allocates the result, which is freed below; after a failure
           that free gets null, which is allowed. */
        char *a = realpath(paths[i], 0);
        if (r)
            printf("%s\n", strcmp(r, a) == 0 ? r : "(buffers differ)");
        else
            printf("null errno=%d\n", errno);
        free(a);
    }
}

static void show_mounts(const char *file, int size)
{
    FILE *f = setmntent(file, "r");
    if (f == 0) {
        printf("setmntent=null errno=%d\n", errno);
        return;
    }
    struct mntent *m, entry;
    char *buf = size ? malloc(size) : 0;
    /* A size of 0 picks getmntent. Otherwise the entry's strings live in buf, which must last
       until the loop ends. */
    while ((m = size ? getmntent_r(f, &entry, buf, size) : getmntent(f)) != 0)
        printf("%s|%s|%s|%s|%d|%d\n", m->mnt_fsname, m->mnt_dir, m->mnt_type, m->mnt_opts,
               m->mnt_freq, m->mnt_passno);
    free(buf);
    printf("endmntent=%d\n", endmntent(f));
}

/* Counts entries matching directory, type and source name together, so an unrelated mount on dir
   is not taken for this one. */
static int mounted(const char *dir)
{
    FILE *f = setmntent("/proc/self/mounts", "r");
    struct mntent *m;
    int found = 0;
    while ((m = getmntent(f)) != 0)
        found += strcmp(m->mnt_dir, dir) == 0 && strcmp(m->mnt_type, "tmpfs") == 0 &&
                 strcmp(m->mnt_fsname, "tinsel-src") == 0;
    endmntent(f);
    return found;
}

static void mount_once(const char *dir)
{
    /* A tmpfs has no backing device, so its source is a free label; mounted() searches for this
       same one. */
    printf("mount=%d\n", mount("tinsel-src", dir, "tmpfs", 0, "size=1m"));
    printf("listed=%d\n", mounted(dir));
    printf("umount=%d\n", umount(dir));
    printf("after=%d\n", mounted(dir));
    SHOW("again", umount(dir));
}

static void ids(void)
{
    struct passwd *p = getpwnam("root");
    printf("pw=%s:%s:%u:%u:%s:%s:%s\n", p->pw_name, p->pw_passwd, p->pw_uid, p->pw_gid,
           p->pw_gecos, p->pw_dir, p->pw_shell);
    /* Compares addresses, not contents: 1 means both lookups return the same record. */
    printf("pwuid0=%d\n", getpwuid(0) == p);
    /* Prints 1 when there is no such entry; errno tells whether the lookup also reported an error. */
    SHOW("pw.other", getpwnam("daemon") == 0);
    SHOW("pwuid1", getpwuid(1) == 0);
    struct group *g = getgrnam("root");
    /* Members are read as every caller does: up to the list's null. */
    int members = 0;
    while (g->gr_mem[members] != 0)
        members++;
    printf("gr=%s:%s:%u:%d\n", g->gr_name, g->gr_passwd, g->gr_gid, members);
    printf("grgid0=%d\n", getgrgid(0) == g);
    SHOW("gr.other", getgrnam("adm") == 0);
    SHOW("grgid4", getgrgid(4) == 0);

    char name[128];
    printf("host=%d %s\n", gethostname(name, sizeof name), name);
    size_t len = strlen(name);
    errno = 0;
    /* Exactly enough room: a 3-letter name gets 4 bytes, terminator included. The next call offers
       one byte less. */
    printf("host.fits=%d\n", gethostname(name, len + 1));
    SHOW("host.short", gethostname(name, len));
    printf("domain=%d %s\n", getdomainname(name, sizeof name), name);
    SHOW("domain.short", getdomainname(name, 0));
}

static void resvport(void)
{
    int s1 = socket(AF_INET, SOCK_DGRAM, 0), s2 = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in a1, a2, bound;
    memset(&a2, 0, sizeof a2);
    a2.sin_family = AF_INET;
    printf("first=%d\n", bindresvport(s1, 0));
    printf("second=%d\n", bindresvport(s2, &a2));
    socklen_t len = sizeof bound;
    getsockname(s1, (struct sockaddr *)&bound, &len);
    unsigned p1 = ntohs(bound.sin_port);
    /* getsockname overwrites len with the size it stored, so it is set again before the second
       call. */
    len = sizeof bound;
    getsockname(s2, (struct sockaddr *)&bound, &len);
    unsigned p2 = ntohs(bound.sin_port);
    printf("ports.reserved=%d\n", p1 >= 768 && p1 < 1024 && p2 >= 768 && p2 < 1024);
    printf("ports.differ=%d\n", p1 != p2);
    /* The port chosen must also be written back into the caller's address, in network byte order. */
    printf("given.port=%d\n", ntohs(a2.sin_port) == p2);
    memset(&a1, 0, sizeof a1);
    /* An address family other than AF_INET, to see how the call answers it. */
    a1.sin_family = AF_INET6;
    SHOW("family", bindresvport(socket(AF_INET, SOCK_DGRAM, 0), &a1));
}

static void boot(void)
{
    SHOW("reboot", reboot(0x12345678));
    SHOW("kexec_load", kexec_load(0, 1000, 0, 0));
    /* Four bytes of text are no module image, so the call fails even for a caller entitled to load
       modules. */
    SHOW("init_module", init_module("junk", 4, ""));
}

int main(int argc, char **argv)
{
    /* With no argument the empty mode matches no case, and the program exits with 2, as it does
       for a wrong argument count. */
    const char *mode = argc > 1 ? argv[1] : "";
    if (strcmp(mode, "syslog") == 0 && argc == 5)
        logging(argv[2], atoi(argv[3]), argv[4]);
    else if (strcmp(mode, "pty") == 0)
        pty();
    else if (strcmp(mode, "dir") == 0 && argc == 3)
        directory(argv[2]);
    else if (strcmp(mode, "realpath") == 0)
        resolve(argc - 2, argv + 2);
    else if (strcmp(mode, "mounts") == 0 && argc >= 3)
        show_mounts(argv[2], argc > 3 ? atoi(argv[3]) : 0);
    else if (strcmp(mode, "mount") == 0 && argc == 3)
        mount_once(argv[2]);
    else if (strcmp(mode, "ids") == 0)
        ids();
    else if (strcmp(mode, "resvport") == 0)
        resvport();
    else if (strcmp(mode, "boot") == 0)
        boot();
    else
        return 2;
    return 0;
}
