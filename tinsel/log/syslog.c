/* Logging to the kernel log: each message is one write of
 * "<level>ident[pid]: text\n" to /dev/kmsg. */

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#define LINE_MAX_LEN 1023
/* What older kernels take in one write to /dev/kmsg, less room for the
 * caller id some of them add. */
#define OLD_KERNEL_LEN 976

static int log_fd = -1;
static int log_options;
static char log_ident[32];

void openlog(const char *ident, int option, int facility)
{
    (void)facility;
    if (log_fd < 0) {
        log_fd = open("/dev/kmsg", O_WRONLY);
        if (log_fd < 0)
            return;
        fcntl(log_fd, F_SETFD, FD_CLOEXEC);
    }
    log_options = option;
    size_t n = ident ? strnlen(ident, sizeof log_ident - 1) : 0;
    memcpy(log_ident, ident ? ident : "", n);
    log_ident[n] = 0;
}

void closelog(void)
{
    if (log_fd >= 0)
        close(log_fd);
    log_fd = -1;
}

/* fmt with each "%m" replaced by the text of err (a "%%" is kept as it
 * is), in buf; fmt itself when it has no "%m" or the result would not
 * fit.  The texts of errors hold no '%'. */
static const char *with_error_text(const char *fmt, int err, char *buf, size_t size)
{
    if (strstr(fmt, "%m") == 0)
        return fmt;
    const char *text = strerror(err);
    size_t n = 0;
    for (const char *s = fmt; *s; s++) {
        const char *piece = s;
        size_t len = 1;
        if (s[0] == '%' && (s[1] == '%' || s[1] == 'm')) {
            if (*++s == 'm')
                piece = text, len = strlen(text);
            else
                len = 2;
        }
        if (n + len >= size)
            return fmt;
        memcpy(buf + n, piece, len);
        n += len;
    }
    buf[n] = 0;
    return buf;
}

void vsyslog(int priority, const char *fmt, va_list ap)
{
    int err = errno;
    if (log_fd < 0)
        openlog(0, 0, 0);
    char line[LINE_MAX_LEN + 1];
    line[0] = '<';
    line[1] = (char)('0' + (priority & 7));
    line[2] = '>';
    size_t n = 3;
    if (log_options & LOG_PID)
        n += snprintf(line + n, sizeof line - n, "%s[%u]: ", log_ident, (unsigned)getpid());
    else if (log_ident[0])
        n += snprintf(line + n, sizeof line - n, "%s: ", log_ident);
    if (n < sizeof line - 1) {
        char expanded[LINE_MAX_LEN + 1];
        fmt = with_error_text(fmt, err, expanded, sizeof expanded);
        int m = vsnprintf(line + n, sizeof line - n, fmt, ap);
        if (m > 0)
            n += (size_t)m;
    }
    if (n > LINE_MAX_LEN)
        n = LINE_MAX_LEN;
    if (n == 0 || line[n - 1] != '\n')
        line[n++] = '\n';
    int fd = log_fd >= 0 ? log_fd : 2;
    if (write(fd, line, n) < 0 && errno == EINVAL && n > OLD_KERNEL_LEN) {
        char kept = line[OLD_KERNEL_LEN - 1];
        line[OLD_KERNEL_LEN - 1] = '\n';
        write(fd, line, OLD_KERNEL_LEN);
        line[OLD_KERNEL_LEN - 1] = kept;
    }
    if (log_options & LOG_PERROR)
        fwrite(line + 3, 1, n - 3, stderr);
}

void syslog(int priority, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsyslog(priority, fmt, ap);
    va_end(ap);
}
