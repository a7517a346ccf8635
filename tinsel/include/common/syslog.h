/*
 * Writes each message as a line to /dev/kmsg, or to descriptor 2 when that cannot be opened. The
 * first message opens the log itself if openlog has not done so.
 */
#ifndef _TINSEL_SYSLOG_H
#define _TINSEL_SYSLOG_H
#include <stdarg.h>

/* Lines go to the kernel log; only the level of a priority is kept. */
#define LOG_EMERG 0
#define LOG_ALERT 1
#define LOG_CRIT 2
#define LOG_ERR 3
#define LOG_WARNING 4
#define LOG_NOTICE 5
#define LOG_INFO 6
#define LOG_DEBUG 7

/* Facilities start above the three level bits: LOG_DAEMON | LOG_ERR is 27, and 27 & 7 gives the
   level 3 again. */
#define LOG_KERN (0 << 3)
#define LOG_USER (1 << 3)
#define LOG_DAEMON (3 << 3)
#define LOG_AUTH (4 << 3)
#define LOG_LOCAL0 (16 << 3)

/* Of these options, vsyslog acts on LOG_PID and LOG_PERROR. */
#define LOG_PID 0x01
#define LOG_CONS 0x02
#define LOG_ODELAY 0x04
#define LOG_NDELAY 0x08
#define LOG_NOWAIT 0x10
#define LOG_PERROR 0x20

/* Copies at most 31 characters of ident, so the caller's string need not outlive the call. */
void openlog(const char *ident, int option, int facility);
void syslog(int priority, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/* Saves errno on entry, before opening the log can change it, and puts its text in place of "%m". */
void vsyslog(int priority, const char *fmt, va_list ap) __attribute__((format(printf, 2, 0)));
void closelog(void);
#endif
