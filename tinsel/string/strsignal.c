/* Descriptions and abbreviations of the signals 1..31; the real-time
 * signals 32..63 have neither. */
#include <stdio.h>
#include <string.h>

/* Upper bound, exclusive, of the numbers that strsignal words as real-time signals. */
#define SIGNALS 64

static const char *const descriptions[32] = {
    0, "Hangup", "Interrupt", "Quit", "Illegal instruction", "Trace/breakpoint trap",
    "Aborted", "Bus error", "Floating point exception", "Killed", "User signal 1",
    "Segment violation", "User signal 2", "Broken pipe", "Alarm clock", "Terminated",
    "Stack fault", "Child exited", "Continue", "Stopped (signal)", "Stopped",
    "Stopped (tty input)", "Stopped (tty output)", "Urgent I/O condition",
    "CPU time limit exceeded", "File size limit exceeded", "Virtual timer expired",
    "Profiling timer expired", "Window size changed", "I/O possible", "Power failure",
    "Bad system call",
};

/* Indexed by signal number like the descriptions, so both tables must keep the same order; entry 0
   is null. */
static const char *const abbreviations[32] = {
    0, "HUP", "INT", "QUIT", "ILL", "TRAP", "ABRT", "BUS", "FPE", "KILL", "USR1", "SEGV",
    "USR2", "PIPE", "ALRM", "TERM", "STKFLT", "CHLD", "CONT", "STOP", "TSTP", "TTIN",
    "TTOU", "URG", "XCPU", "XFSZ", "VTALRM", "PROF", "WINCH", "IO", "PWR", "SYS",
};

const char *sigdescr_np(int sig)
{
    /* The unsigned cast turns a negative number into a large one, so one comparison rejects both
       ends. */
    return (unsigned)sig < 32 ? descriptions[sig] : 0;
}

const char *sigabbrev_np(int sig)
{
    return (unsigned)sig < 32 ? abbreviations[sig] : 0;
}

char *strsignal(int sig)
{
    /* Shared by calls for signals without a description; each such call replaces the previous
       text. */
    static char text[64];
    const char *d = sigdescr_np(sig);
    if (d)
        return (char *)d;
    /* Real-time signals are numbered from 32, so 34 gives "Real-time signal 2", while 0, 64 and
       negative numbers take the plain form. */
    if (sig >= 32 && sig < SIGNALS)
        snprintf(text, sizeof text, "Real-time signal %d", sig - 32);
    else
        snprintf(text, sizeof text, "Signal %d", sig);
    return text;
}
