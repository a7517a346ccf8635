/* Streams seen from outside, one case per argument:
 *   buffering      line, full and no buffering on whatever descriptors
 *                  0..2 are, with raw writes marking what got out when
 *   full           /dev/full: errors from fflush and fclose
 *   unbuffered FILE  write errors on stderr (run on /dev/full), then
 *                  stderr moved to FILE
 *   seek FILE      seek/tell sequences over a file of 20 known bytes
 *   modes DIR      fopen's mode characters, on DIR/m
 *   lines FILE     fgets over FILE, each line returned, and its limits
 *   big            a 40000-character fprintf, whole, on stdout
 *   sizes FILE     fread/fwrite of whole items and of size 0, and reads
 *                  and writes past the buffer size
 *   printf         the printing family's results: sprintf, asprintf,
 *                  EOVERFLOW, perror, strerror and the terminal test
 * Results are key=value lines on stdout (on stderr for buffering). */
#pragma GCC diagnostic ignored "-Wformat-truncation"
#pragma GCC diagnostic ignored "-Wformat-overflow"
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static void kv(const char *key, long value)
{
    char line[128];
    write(1, line, snprintf(line, sizeof line, "%s=%ld\n", key, value));
}

static void kvs(const char *key, const char *value)
{
    char line[256];
    write(1, line, snprintf(line, sizeof line, "%s=%s\n", key, value));
}

static void buffering(void)
{
    fputs("a\nb", stdout);
    write(1, "|", 1);
    fputs("c", stdout);
    fflush(stdout);
    write(1, "#", 1);
    fputs("e", stderr);
    write(2, "|", 1);
    printf("%s\n", "d");
    fputs("tail", stdout);
    /* exit flushes the rest */
}

static void full(void)
{
    FILE *f = fopen("/dev/full", "w");
    kv("full.open", f != 0);
    kv("full.fputs", fputs("lost", f));
    errno = 0;
    kv("full.fflush", fflush(f));
    kv("full.fflush.errno", errno);
    kv("full.ferror", ferror(f));
    fputs("lost again", f);
    kv("full.fclose", fclose(f));
    f = fopen("/dev/full", "w");
    fputs("x", f);
    kv("full.fflush_all", fflush(0));
    kv("full.fclose_after", fclose(f));
    f = fopen("/nonexistent/dir/file", "r");
    kv("missing.null", f == 0);
    kv("missing.errno", errno);
}

/* stderr is /dev/full: every write fails at once.  Then it is a file, and
 * only what is written from then on may reach it. */
static void unbuffered(const char *path)
{
    kv("nobuf.fputc", fputc('x', stderr));
    kv("nobuf.fputs", fputs("lost", stderr));
    kv("nobuf.fwrite", fwrite("abc", 1, 3, stderr));
    kv("nobuf.fprintf", fprintf(stderr, "%d", 12345));
    kv("nobuf.ferror", ferror(stderr));
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    dup2(fd, 2);
    close(fd);
    clearerr(stderr);
    kv("nobuf.fputs_after", fputs("after", stderr));
}

static void seek(const char *path)
{
    FILE *f = fopen(path, "w");
    fputs("0123456789abcdefghij", f);
    kv("seek.tell_after_write", ftell(f));
    fclose(f);

    f = fopen(path, "r");
    kv("seek.ungetc_before_read", ungetc('Q', f));
    char buf[16] = {0};
    kv("seek.fread10", fread(buf, 1, 10, f));
    kv("seek.tell10", ftell(f));
    kv("seek.cur0", fseek(f, 0, SEEK_CUR));
    kv("seek.fd_offset", lseek(fileno(f), 0, SEEK_CUR));
    kv("seek.getc_a", fgetc(f));
    kv("seek.ungetc_z", ungetc('Z', f));
    kv("seek.tell_after_ungetc", ftell(f));
    kv("seek.getc_z", fgetc(f));
    kv("seek.getc_b", fgetc(f));
    kv("seek.end_minus3", fseek(f, -3, SEEK_END));
    kv("seek.getc_h", fgetc(f));
    kv("seek.tell18", ftell(f));
    char rest[8];
    kv("seek.read_to_end", fread(rest, 1, sizeof rest, f));
    kv("seek.eof", feof(f));
    kv("seek.set5", fseek(f, 5, SEEK_SET));
    kv("seek.eof_cleared", feof(f));
    kv("seek.getc_5", fgetc(f));
    kv("seek.bad_whence", fseek(f, 0, 42));
    kv("seek.ferror", ferror(f));
    kv("seek.rewind", rewind(f));
    kv("seek.ferror_cleared", ferror(f));
    kv("seek.getc_0", fgetc(f));
    fclose(f);

    /* Reading and then writing: the writes land where the reader was. */
    f = fopen(path, "r+");
    fgetc(f);
    fgetc(f);
    fputs("AB", f);
    kv("seek.tell_mixed", ftell(f));
    fseek(f, 0, SEEK_SET);
    memset(buf, 0, sizeof buf);
    fread(buf, 1, 6, f);
    kvs("seek.mixed", buf);
    fclose(f);

    /* A socket cannot seek: input read ahead is dropped, not given back,
     * and writing after reading still works. */
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    write(sv[1], "hello\nworld\n", 12);
    f = fdopen(sv[0], "r+");
    fgets(buf, sizeof buf, f);
    kvs("seek.socket_line", buf);
    kv("seek.socket_fputs", fputs("reply\n", f));
    kv("seek.socket_fflush", fflush(f));
    kv("seek.socket_ferror", ferror(f));
    memset(buf, 0, sizeof buf);
    fcntl(sv[1], F_SETFL, O_NONBLOCK);      /* nothing there must not hang */
    read(sv[1], buf, sizeof buf - 1);
    kvs("seek.socket_reply", buf);
    fclose(f);
    close(sv[1]);

    int fds[2];
    pipe(fds);
    f = fdopen(fds[0], "r");
    kv("seek.pipe", fseek(f, 0, SEEK_SET));
    kv("seek.pipe.errno", errno);
    kv("seek.pipe_tell", ftell(f));
    fclose(f);
    close(fds[1]);

    /* Appended output lands at the end of the file: ftell says so while
     * it is still buffered. */
    char log[256];
    snprintf(log, sizeof log, "%s.log", path);
    f = fopen(log, "w");
    fputs("0123456789", f);
    fclose(f);
    f = fopen(log, "a");
    fputs("abc", f);
    kv("seek.append_tell", ftell(f));
    fclose(f);
    f = fopen(log, "a+");
    fputs("d", f);
    kv("seek.append_plus_tell", ftell(f));
    fclose(f);
}

/* What each mode did to the file at path, and to the descriptor. */
static void mode_case(const char *key, const char *path, const char *mode)
{
    char k[64];
    errno = 0;
    FILE *f = fopen(path, mode);
    snprintf(k, sizeof k, "mode.%s", key);
    if (f == 0) {
        kv(k, -errno);
        return;
    }
    kv(k, fputs("W", f) == 1 && fflush(f) == 0);
    snprintf(k, sizeof k, "mode.%s.cloexec", key);
    kv(k, fcntl(fileno(f), F_GETFD));
    fclose(f);
    char content[32] = {0};
    int fd = open(path, O_RDONLY);
    read(fd, content, sizeof content - 1);
    close(fd);
    snprintf(k, sizeof k, "mode.%s.content", key);
    kvs(k, content);
}

static void modes(const char *dir)
{
    char path[256];
    snprintf(path, sizeof path, "%s/m", dir);
    mode_case("r_missing", path, "r");
    mode_case("rplus_missing", path, "r+");
    mode_case("w_creates", path, "w");
    mode_case("a_appends", path, "a");
    mode_case("rplus_overwrites", path, "r+");
    mode_case("x_exists", path, "wx");
    mode_case("w_truncates_e", path, "we");
    mode_case("r_resets_w", path, "wr");
    unlink(path);
    mode_case("r_resets_w_missing", path, "wr");
    mode_case("unknown_ignored", path, "wbt");
}

static void lines(const char *path)
{
    FILE *f = fopen(path, "r");
    char line[64];
    int n = 0;
    while (fgets(line, sizeof line, f)) {
        char key[32];
        snprintf(key, sizeof key, "line%d", n++);
        kvs(key, line);
    }
    kv("lines", n);
    kv("lines.eof", feof(f));
    kv("lines.again_null", fgets(line, sizeof line, f) == 0);
    rewind(f);
    strcpy(line, "keep");
    kv("lines.n0_is_buf", fgets(line, 0, f) == line);
    kvs("lines.n0_untouched", line);
    kv("lines.n1_is_buf", fgets(line, 1, f) == line);
    kv("lines.n1_len", strlen(line));
    strcpy(line, "keep");
    kv("lines.negative_null", fgets(line, -1, f) == 0);
    kvs("lines.negative_untouched", line);
    kv("lines.split_is_buf", fgets(line, 3, f) == line);
    kvs("lines.split", line);
    fclose(f);

    /* A read error is reported even after characters were stored. */
    f = fopen("/", "r");
    kv("lines.dir_null", fgets(line, sizeof line, f) == 0);
    kv("lines.dir_ferror", ferror(f));
    fclose(f);
}

static void big(void)
{
    char *s = malloc(40001);
    memset(s, 'x', 40000);
    s[40000] = 0;
    s[39999] = 'y';
    int r = fprintf(stdout, "%s", s);
    int w = printf("%40000d", 7);
    fflush(stdout);
    char line[64];
    write(2, line, snprintf(line, sizeof line, "fprintf=%d printf=%d\n", r, w));
    free(s);
}

static void sizes(const char *path)
{
    static char big[40000];
    for (int i = 0; i < (int)sizeof big; i++)
        big[i] = (char)(i * 7);
    FILE *f = fopen(path, "w+");
    kv("sizes.fwrite0", fwrite(big, 0, 10, f));
    kv("sizes.fwrite_items", fwrite(big, 4, 3, f));
    kv("sizes.fwrite_big", fwrite(big, 1, sizeof big, f));
    kv("sizes.tell", ftell(f));
    rewind(f);
    static char back[70000];
    kv("sizes.fread0", fread(back, 0, 10, f));
    kv("sizes.fread_items", fread(back, 4, 3, f));
    kv("sizes.fread_big", fread(back, 1, sizeof back, f));
    kv("sizes.same", memcmp(back, big, sizeof big) == 0);
    kv("sizes.eof", feof(f));
    rewind(f);
    kv("sizes.fread_partial_items", fread(back, 7, 10000, f));
    fclose(f);
}

static void printf_family(void)
{
    char buf[32];
    kv("sprintf", sprintf(buf, "%s-%d", "ab", 12));
    kvs("sprintf.text", buf);
    char *p = 0;
    kv("asprintf", asprintf(&p, "%s/%d/%s", "x", 5, "yz"));
    kvs("asprintf.text", p);
    free(p);
    errno = 0;
    kv("overflow.width", snprintf(buf, sizeof buf, "%2147483648d", 1));
    kv("overflow.width.errno", errno);
    errno = 0;
    kv("overflow.total", snprintf(buf, sizeof buf, "%2147483647d%d", 1, 2));
    kv("overflow.total.errno", errno);
    kv("overflow.star", snprintf(buf, sizeof buf, "%*d", INT_MIN, 1));
    kv("max.width", snprintf(0, 0, "%2147483647d", 1));
    p = (char *)1;
    errno = 0;
    kv("overflow.asprintf", asprintf(&p, "%2147483647d%d", 1, 2));
    kv("overflow.asprintf.errno", errno);
    kv("overflow.asprintf_null", p == 0);
    kvs("strerror0", strerror(0));
    kvs("strerror5", strerror(5));
    kvs("strerror41", strerror(41));
    kvs("strerror133", strerror(133));
    kvs("strerror200", strerror(200));
    kvs("strerror_negative", strerror(-1));
    kv("isatty0", isatty(0));
    kv("isatty1", isatty(1));
    kv("isatty_bad", isatty(99));
    errno = ENOENT;
    perror("perror says");
    /* The standard streams are no heap blocks: closing one frees nothing. */
    kv("fclose_stdin", fclose(stdin));
    void *p2 = malloc(100);
    kv("malloc_after_fclose", p2 != 0);
    free(p2);
}

int main(int argc, char **argv)
{
    const char *what = argc > 1 ? argv[1] : "";
    if (!strcmp(what, "buffering"))
        buffering();
    else if (!strcmp(what, "full"))
        full();
    else if (!strcmp(what, "unbuffered"))
        unbuffered(argv[2]);
    else if (!strcmp(what, "seek"))
        seek(argv[2]);
    else if (!strcmp(what, "modes"))
        modes(argv[2]);
    else if (!strcmp(what, "lines"))
        lines(argv[2]);
    else if (!strcmp(what, "big"))
        big();
    else if (!strcmp(what, "sizes"))
        sizes(argv[2]);
    else if (!strcmp(what, "printf"))
        printf_family();
    else
        return 2;
    return 0;
}
