/*
 * Defines the signal numbers and action flags and declares the calls that send, block, await and
 * handle signals. A signal set is one plain word, so callers build and test sets with bit
 * operations, and the same word serves as the mask in a sigaction record.
 */
#ifndef _TINSEL_SIGNAL_H
#define _TINSEL_SIGNAL_H
#include <sys/types.h>

#define SIGHUP 1
#define SIGINT 2
#define SIGQUIT 3
#define SIGILL 4
#define SIGTRAP 5
#define SIGABRT 6
#define SIGBUS 7
#define SIGFPE 8
#define SIGKILL 9
#define SIGUSR1 10
#define SIGSEGV 11
#define SIGUSR2 12
#define SIGPIPE 13
#define SIGALRM 14
#define SIGTERM 15
#define SIGCHLD 17
#define SIGCONT 18
#define SIGSTOP 19
#define SIGTSTP 20
#define SIGTTIN 21
#define SIGTTOU 22
#define SIGWINCH 28

#define SIG_BLOCK 0
#define SIG_UNBLOCK 1
#define SIG_SETMASK 2

#define SA_NOCLDSTOP 0x00000001
#define SA_NOCLDWAIT 0x00000002
#define SA_SIGINFO 0x00000004
#define SA_RESTORER 0x04000000
#define SA_ONSTACK 0x08000000
#define SA_RESTART 0x10000000
#define SA_NODEFER 0x40000000
#define SA_RESETHAND 0x80000000

typedef void (*sighandler_t)(int);
/* These three are marker values, not functions: compare a handler with them, but do not call
   through them. */
#define SIG_DFL ((sighandler_t)0)
#define SIG_IGN ((sighandler_t)1)
#define SIG_ERR ((sighandler_t)-1)

/* The kernel's signal set: 64 signals, one bit each. */
typedef unsigned long sigset_t;

/* The kernel's own record, passed through unchanged. */
struct sigaction {
    /* With SA_SIGINFO in sa_flags the kernel passes three arguments, so such a handler needs a
       cast to this type. */
    sighandler_t sa_handler;
    unsigned long sa_flags;
    /* The code a handler returns into, which must make the sigreturn call; the kernel takes it
       from here when SA_RESTORER is set. */
    void (*sa_restorer)(void);
    sigset_t sa_mask;
};

int kill(pid_t pid, int sig);
int raise(int sig);
int sigaction(int sig, const struct sigaction *act, struct sigaction *oact);
/* Signal n is bit n - 1 of a set: SIGCHLD, 17, is 1UL << 16. */
int sigprocmask(int how, const sigset_t *set, sigset_t *oset);
int sigpending(sigset_t *set);
/* Swaps the mask and waits in one step; unblocking first and then calling pause could lose a
   signal that arrives between the two. */
int sigsuspend(const sigset_t *mask);
/* The rt_ forms also take the size of the signal set in bytes; the kernel refuses a size other
   than its own, 8 for 64 signals. */
int rt_sigaction(int sig, const struct sigaction *act, struct sigaction *oact, size_t size);
int rt_sigprocmask(int how, const sigset_t *set, sigset_t *oset, size_t size);
int rt_sigpending(sigset_t *set, size_t size);
int rt_sigsuspend(const sigset_t *mask, size_t size);

/* Handler installation with no extra mask: signal_restart restarts
 * interrupted calls, signal_oneshot resets to the default after one
 * delivery; signal is signal_restart. */
sighandler_t signal_flags(int sig, sighandler_t handler, unsigned long flags);
sighandler_t signal_oneshot(int sig, sighandler_t handler);
sighandler_t signal_restart(int sig, sighandler_t handler);
sighandler_t signal(int sig, sighandler_t handler);
#endif
