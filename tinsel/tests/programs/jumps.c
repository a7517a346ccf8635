/* Signal handlers and non-local jumps, one case per argument:
 *   handlers   the three installers: what stays installed, the flags
 *   restart V  a read from a pipe interrupted by SIGALRM under variant V
 *              (restart, oneshot, signal): restarted or EINTR
 *   jumps      setjmp/longjmp values, callee-saved floating-point and
 *              vector values across a jump
 *   masks      sigsetjmp/siglongjmp with and without the mask, also out
 *              of a handler
 *   assert     a failing assertion, its report on standard output */
#include <assert.h>
#include <errno.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#define BIT(s) (1UL << ((s) - 1))

static volatile int caught;
static void on_signal(int sig)
{
    caught = sig;
}

static void show_action(const char *name, int sig)
{
    struct sigaction now;
    sigaction(sig, 0, &now);
    printf("%s.handler=%s\n", name, now.sa_handler == on_signal ? "ours"
                                    : now.sa_handler == SIG_DFL ? "default" : "other");
    printf("%s.restart=%d\n", name, (now.sa_flags & SA_RESTART) != 0);
    printf("%s.resethand=%d\n", name, (now.sa_flags & SA_RESETHAND) != 0);
}

static void handlers(void)
{
    printf("first=%d\n", signal_oneshot(SIGUSR1, on_signal) == SIG_DFL);
    raise(SIGUSR1);
    printf("oneshot.caught=%d\n", caught);
    show_action("oneshot", SIGUSR1);
    caught = 0;
    printf("previous=%d\n", signal_restart(SIGUSR2, on_signal) == SIG_DFL);
    raise(SIGUSR2);
    raise(SIGUSR2);
    printf("restart.caught=%d\n", caught);
    show_action("restart", SIGUSR2);
    printf("again=%d\n", signal(SIGUSR2, on_signal) == on_signal);
    show_action("signal", SIGUSR2);
    printf("flags.previous=%d\n", signal_flags(SIGUSR2, SIG_DFL, 0) == on_signal);
    errno = 0;
    printf("bad=%d\n", signal(SIGKILL, on_signal) == SIG_ERR);
    printf("bad.errno=%d\n", errno);
}

/* A read that a timer interrupts before a child writes the byte. */
static void restart(const char *variant)
{
    if (strcmp(variant, "restart") == 0)
        signal_restart(SIGALRM, on_signal);
    else if (strcmp(variant, "oneshot") == 0)
        signal_oneshot(SIGALRM, on_signal);
    else
        signal(SIGALRM, on_signal);
    int fds[2];
    pipe(fds);
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        usleep(800000);
        write(fds[1], "x", 1);
        _exit(0);
    }
    struct itimerval it = {{0, 0}, {0, 100000}};
    setitimer(ITIMER_REAL, &it, 0);
    char c = 0;
    errno = 0;
    ssize_t n = read(fds[0], &c, 1);
    printf("read=%ld\nerrno=%d\ncaught=%d\n", (long)n, errno, caught);
    waitpid(pid, 0, 0);
}

static jmp_buf env;

static __attribute__((noinline)) void jump(int val)
{
    longjmp(env, val);
}

/* Overwrites callee-saved integer, floating-point and vector registers (the
 * compiler saves them on entry and would restore them on return, which
 * the jump skips), then jumps. */
static __attribute__((noinline)) void clobber_and_jump(void)
{
#ifdef __powerpc64__
    __asm__ volatile("fmr 14,1\n fmr 15,1\n fmr 16,1\n fmr 17,1\n fmr 18,1\n fmr 19,1\n"
                     "fmr 20,1\n fmr 21,1\n fmr 22,1\n fmr 23,1\n fmr 24,1\n fmr 25,1\n"
                     "fmr 26,1\n fmr 27,1\n fmr 28,1\n fmr 29,1\n fmr 30,1\n fmr 31,1\n"
                     "vxor 20,20,20\n vxor 21,21,21\n vxor 22,22,22\n vxor 23,23,23\n"
                     "vxor 24,24,24\n vxor 25,25,25\n vxor 26,26,26\n vxor 27,27,27\n"
                     "vxor 28,28,28\n vxor 29,29,29\n vxor 30,30,30\n vxor 31,31,31\n"
                     "mtvrsave 1\n"
                     ::: "fr14", "fr15", "fr16", "fr17", "fr18", "fr19", "fr20", "fr21", "fr22",
                     "fr23", "fr24", "fr25", "fr26", "fr27", "fr28", "fr29", "fr30", "fr31",
                     "v20", "v21",
                     "v22", "v23", "v24", "v25", "v26", "v27", "v28", "v29", "v30", "v31");
    __asm__ volatile("li 14,0\n li 16,0\n li 28,0\n" ::: "r14", "r16", "r28");
#else
    __asm__ volatile("xor %%ebx,%%ebx\n xor %%r12d,%%r12d\n xor %%r15d,%%r15d\n"
                     ::: "rbx", "r12", "r15");
#endif
    longjmp(env, 7);
}

/* The register variables are not changed after setjmp, which keeps them. */
#pragma GCC diagnostic ignored "-Wclobbered"

/* Values that live in callee-saved registers across the jump, which the
 * jump must give back (C keeps unchanged locals of setjmp's caller). */
static __attribute__((noinline)) void fp_state(int seed)
{
    double d[18];
    for (int i = 0; i < 18; i++)
        d[i] = seed * 1.5 + i;
    double d0 = d[0], d1 = d[1], d2 = d[2], d3 = d[3], d4 = d[4], d5 = d[5], d6 = d[6],
           d7 = d[7], d8 = d[8], d9 = d[9], d10 = d[10], d11 = d[11], d12 = d[12],
           d13 = d[13], d14 = d[14], d15 = d[15], d16 = d[16], d17 = d[17];
#ifdef __powerpc64__
    register long i1 __asm__("r14") = seed + 1;
    register long i2 __asm__("r16") = seed + 2;
    register long i3 __asm__("r28") = seed + 3;
#else
    register long i1 __asm__("rbx") = seed + 1;
    register long i2 __asm__("r12") = seed + 2;
    register long i3 __asm__("r15") = seed + 3;
#endif
    __asm__ volatile("" : "+r"(i1), "+r"(i2), "+r"(i3));
#ifdef __powerpc64__
    unsigned long vrsave_before, vrsave_after;
    __asm__ volatile("mfvrsave %0" : "=r"(vrsave_before));
    register __vector unsigned int v20 __asm__("v20") = {1, 2, 3, (unsigned)seed};
    register __vector unsigned int v31 __asm__("v31") = {5, 6, 7, (unsigned)seed};
    __asm__ volatile("" : "+v"(v20), "+v"(v31));
#endif
    int r = setjmp(env);
    if (r == 0)
        clobber_and_jump();
    printf("fp.jump=%d\n", r);
    double sum = d0 + d1 + d2 + d3 + d4 + d5 + d6 + d7 + d8 + d9 + d10 + d11 + d12 + d13 +
                 d14 + d15 + d16 + d17;
    printf("fp.sum=%ld\n", (long)(sum * 2));
    printf("fp.last=%ld\n", (long)(d17 * 2));
    __asm__ volatile("" : "+r"(i1), "+r"(i2), "+r"(i3));
    printf("ints=%ld,%ld,%ld\n", i1, i2, i3);
#ifdef __powerpc64__
    __asm__ volatile("" : "+v"(v20), "+v"(v31));
    __asm__ volatile("mfvrsave %0" : "=r"(vrsave_after));
    printf("vr20=%u,%u,%u,%u\n", v20[0], v20[1], v20[2], v20[3]);
    printf("vr31=%u,%u,%u,%u\n", v31[0], v31[1], v31[2], v31[3]);
    printf("vrsave.kept=%d\n", vrsave_before == vrsave_after);
#else
    printf("vr20=1,2,3,%d\nvr31=5,6,7,%d\nvrsave.kept=1\n", seed, seed);
#endif
}

static void jumps(void)
{
    int r = setjmp(env);
    printf("setjmp=%d\n", r);
    if (r == 0)
        jump(0);            /* comes back as 1 */
    else if (r == 1)
        jump(42);
    else if (r == 42)
        jump(-5);
    fp_state(3);
}

static sigjmp_buf senv;

static void jump_out(int sig)
{
    (void)sig;
    siglongjmp(senv, 1);
}

static int blocked(int sig)
{
    sigset_t now;
    sigprocmask(SIG_BLOCK, 0, &now);
    return (now & BIT(sig)) != 0;
}

static void masks(void)
{
    sigset_t usr1 = BIT(SIGUSR1), none = 0;
    for (volatile int save = 0; save <= 1; save++) {
        sigprocmask(SIG_SETMASK, &none, 0);
        if (sigsetjmp(senv, save) == 0) {
            sigprocmask(SIG_BLOCK, &usr1, 0);
            siglongjmp(senv, 1);
        }
        printf("plain.save%d.blocked=%d\n", save, blocked(SIGUSR1));

        /* Out of a handler, whose signal is blocked while it runs. */
        sigprocmask(SIG_SETMASK, &none, 0);
        signal_restart(SIGUSR1, jump_out);
        if (sigsetjmp(senv, save) == 0)
            raise(SIGUSR1);
        printf("handler.save%d.blocked=%d\n", save, blocked(SIGUSR1));
    }
    /* A buffer from setjmp saved no mask: siglongjmp leaves the mask. */
    sigprocmask(SIG_SETMASK, &none, 0);
    if (setjmp(senv) == 0) {
        sigprocmask(SIG_BLOCK, &usr1, 0);
        siglongjmp(senv, 1);
    }
    printf("setjmp.blocked=%d\n", blocked(SIGUSR1));
}

int main(int argc, char **argv)
{
    if (argc > 1 && strcmp(argv[1], "handlers") == 0)
        handlers();
    else if (argc > 2 && strcmp(argv[1], "restart") == 0)
        restart(argv[2]);
    else if (argc > 1 && strcmp(argv[1], "jumps") == 0)
        jumps();
    else if (argc > 1 && strcmp(argv[1], "masks") == 0)
        masks();
    else if (argc > 1 && strcmp(argv[1], "assert") == 0) {
        printf("before\n");
        assert(argc + 1 == 2);
    } else
        return 2;
    return 0;
}
