/* The flag values and ioctl numbers that differ between the targets, each
 * used in a call whose effect shows whether the kernel read it as meant.
 * Argument: a directory to work in. */
#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include "out.h"

/* The VmLck line of /proc/self/status, in KiB. */
static long locked_kib(void)
{
    static char buf[8192];
    int fd = open("/proc/self/status", O_RDONLY);
    /* One byte stays free for the terminator that the scan below relies on. */
    long n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0)
        return -1;
    buf[n] = 0;
    for (char *p = buf; *p; p++) {
        /* strncmp stops at the terminator, so a try near the end of the text does not run past it. */
        if (strncmp(p, "VmLck:", 6) == 0) {
            long v = 0;
            for (p += 6; *p == ' ' || *p == '\t'; p++)
                ;
            for (; *p >= '0' && *p <= '9'; p++)
                v = v * 10 + (*p - '0');
            return v;
        }
    }
    return -1;
}

int main(int argc, char **argv)
{
    /* The names below are relative, so nothing runs without a usable directory. */
    if (argc < 2 || chdir(argv[1]) < 0)
        return 2;
    int fd = creat("file", 0644);
    close(fd);
    symlink("file", "link");
    errno = 0;
    kv("directory_on_file", open("file", O_RDONLY | O_DIRECTORY));
    kv("directory_on_file.errno", errno);
    fd = open(".", O_RDONLY | O_DIRECTORY);
    kv("directory_on_dir", fd >= 0);
    close(fd);
    /* O_NOFOLLOW refuses a link as the last part of the path, with ELOOP. */
    kv("nofollow_on_link", open("link", O_RDONLY | O_NOFOLLOW));
    kv("nofollow_on_link.errno", errno);
    fd = open("link", O_RDONLY | O_LARGEFILE);
    kv("largefile_ok", fd >= 0);
    close(fd);

    int p[2];
    pipe(p);
    write(p[1], "abc", 3);
    /* Starts at -1, so that a count of 3 can only come from the kernel. */
    int avail = -1;
    kv("fionread", ioctl(p[0], FIONREAD, &avail));
    kv("fionread.count", avail);
    int on = 1;
    kv("fionbio", ioctl(p[0], FIONBIO, &on));
    kv("fionbio.nonblock", (fcntl(p[0], F_GETFL) & O_NONBLOCK) != 0);
    char termios[64];
    /* A pipe is no terminal: a correctly numbered request fails with ENOTTY. */
    kv("tcgets_pipe", ioctl(p[0], TCGETS, termios));
    kv("tcgets_pipe.errno", errno);

    int m = open("/dev/ptmx", O_RDWR | O_NOCTTY);
    kv("ptmx", m >= 0);
    unsigned int n = 99999;
    kv("tiocgptn", ioctl(m, TIOCGPTN, &n));
    /* Zero means unlock; the slave cannot be opened while the lock is on. */
    int unlock = 0;
    kv("tiocsptlck", ioctl(m, TIOCSPTLCK, &unlock));
    char name[32] = "/dev/pts/";
    char digits[12];
    int i = sizeof digits;
    digits[--i] = 0;
    /* Fills the digits from the end: 12 stores '2', then '1'. Testing after the body gives pty 0
       its one digit. */
    do
        digits[--i] = '0' + n % 10;
    while (n /= 10);
    /* 9 is the length of "/dev/pts/". */
    strcpy(name + 9, digits + i);
    int s = open(name, O_RDWR | O_NOCTTY);
    kv("slave_opens", s >= 0);
    kv("tcgets_pty", ioctl(s, TCGETS, termios));
    kv("tcsets_pty", ioctl(s, TCSETS, termios));
    struct winsize ws = {24, 80, 0, 0}, got = {0, 0, 0, 0};
    ws.ws_row = 33;
    ws.ws_col = 101;
    /* Set on the master and read on the slave, so both requests must reach the same terminal. */
    kv("tiocswinsz", ioctl(m, TIOCSWINSZ, &ws));
    kv("tiocgwinsz", ioctl(s, TIOCGWINSZ, &got));
    kv("winsize.row", got.ws_row);
    kv("winsize.col", got.ws_col);

    /* Memory locking flags: the locked amount shows in the status file. */
    long before = locked_kib();
    char *area = mmap(0, 1 << 20, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_LOCKED | MAP_NORESERVE, -1, 0);
    /* 1 << 20 bytes are 1024 KiB, measured as growth over what was locked before. */
    kv("map_locked", area != MAP_FAILED && locked_kib() - before >= 1024);
    /* Unmapping also drops the lock, so the next comparison starts from the old amount. */
    munmap(area, 1 << 20);
    kv("mlockall", mlockall(MCL_CURRENT));
    kv("mcl_current_locks", locked_kib() > before);
    munlockall();
    /* MCL_FUTURE covers only later mappings, so the area is mapped after it and without
       MAP_LOCKED. */
    kv("mlockall_future", mlockall(MCL_FUTURE));
    area = mmap(0, 1 << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    kv("mcl_future_locks", locked_kib() - before >= 1024);
    munlockall();
    return 0;
}
