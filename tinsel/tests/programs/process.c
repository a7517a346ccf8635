/* Running programs, one case per argument:
 *   execvp NAME [ARG]    execvp(NAME, {NAME, ARG}); prints the failure
 *   direct               execl, execle, execlp, execle_search, execv
 *                        through /bin/sh, each in a child
 *   system               exit statuses, signals meanwhile, EINTR, ECHILD
 *   daemon FILE [closed] daemon(0, 0) in a child; the daemon writes what
 *                        it finds into FILE (descriptor 0 closed first) */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

static void run_execvp(char **argv)
{
    char *args[] = {argv[0], argv[1], 0};
    int r = execvp(argv[0], args);
    printf("execvp=%d\nerrno=%d\n", r, errno);
}

/* Runs one exec form in a child and prints its output's status. */
static void child(const char *name, int form)
{
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        char *env[] = {"X=from-env", 0};
        char *argv[] = {"sh", "-c", "echo $0 ${X:-none}", "v", 0};
        switch (form) {
        case 0: execl("/bin/sh", "sh", "-c", "echo $0 ${X:-none}", "l", (char *)0); break;
        case 1: execle("/bin/sh", "sh", "-c", "echo $0 ${X:-none}", "le", (char *)0, env); break;
        case 2: execlp("sh", "sh", "-c", "echo $0 ${X:-none}", "lp", (char *)0); break;
        case 3:
            execle_search("sh", "sh", "-c", "echo $0 ${X:-none}", "ls", (char *)0, env);
            break;
        case 4: execv("/bin/sh", argv); break;
        }
        _exit(99);
    }
    int status;
    waitpid(pid, &status, 0);
    printf("%s.status=%d\n", name, status);
}

static void direct(void)
{
    child("execl", 0);
    child("execle", 1);
    child("execlp", 2);
    child("execle_search", 3);
    child("execv", 4);
}

static int caught;
static void on_signal(int sig)
{
    caught = sig;
}

static void show(const char *name, int status)
{
    printf("%s=%d exited=%d code=%d signalled=%d sig=%d\n", name, status,
           status != -1 && WIFEXITED(status), WEXITSTATUS(status),
           status != -1 && WIFSIGNALED(status), WTERMSIG(status));
}

static void systems(void)
{
    show("exit3", system("exit 3"));
    show("true", system("true"));
    show("missing", system("/nonexistent/command 2>/dev/null"));
    show("killed", system("kill -TERM $$"));
    printf("null=%d\n", system(0) != 0);

    /* SIGINT to the caller while the command runs is ignored; the
     * caller's handler is back afterwards. */
    signal(SIGINT, on_signal);
    show("sigint", system("kill -INT $PPID; exit 5"));
    printf("sigint.caught=%d\n", caught);
    struct sigaction now;
    sigaction(SIGINT, 0, &now);
    printf("sigint.restored=%d\n", now.sa_handler == on_signal);
    sigset_t mask;
    sigprocmask(SIG_BLOCK, 0, &mask);
    printf("chld.blocked=%d\n", (mask & (1UL << (SIGCHLD - 1))) != 0);
    /* The caller's mask while the command runs, and the command's own
     * ignored signals (SIGINT has a handler here, which exec resets). */
    system("sed -n 's/^SigBlk:\t*/during.blocked=/p' /proc/$PPID/status;"
           " sed -n 's/^SigIgn:\t*/command.ignored=/p' /proc/$$/status");
    raise(SIGINT);
    printf("sigint.after=%d\n", caught);

    /* A handler without restarting interrupts the wait: system waits on. */
    caught = 0;
    signal_oneshot(SIGALRM, on_signal);
    struct itimerval it = {{0, 0}, {0, 100000}};
    setitimer(ITIMER_REAL, &it, 0);
    show("eintr", system("sleep 0.5; exit 4"));
    printf("eintr.caught=%d\n", caught);

    /* With SIGCHLD ignored the kernel reaps the shell itself. */
    signal(SIGCHLD, SIG_IGN);
    errno = 0;
    show("reaped", system("exit 6"));
    printf("reaped.errno=%d\n", errno);
}

static void run_daemon(const char *file, int close0)
{
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        if (close0)
            close(0);
        pid_t parent = getpid();
        int r = daemon(0, 0);
        FILE *f = fopen(file, "w");
        char cwd[256], link[64], target[256];
        fprintf(f, "result=%d\n", r);
        fprintf(f, "new_process=%d\n", getpid() != parent);
        fprintf(f, "leader=%d\n", getsid(0) == getpid());
        fprintf(f, "cwd=%s\n", getcwd(cwd, sizeof cwd));
        for (int fd = 0; fd <= 3; fd++) {
            snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
            ssize_t n = readlink(link, target, sizeof target - 1);
            target[n < 0 ? 0 : n] = 0;
            fprintf(f, "fd%d=%s\n", fd, n < 0 ? "closed" : target);
        }
        fclose(f);
        _exit(0);
    }
    int status;
    waitpid(pid, &status, 0);
    printf("parent.status=%d\n", status);
}

int main(int argc, char **argv)
{
    if (argc > 2 && strcmp(argv[1], "execvp") == 0)
        run_execvp(argv + 2);
    else if (argc > 1 && strcmp(argv[1], "direct") == 0)
        direct();
    else if (argc > 1 && strcmp(argv[1], "system") == 0)
        systems();
    else if (argc > 2 && strcmp(argv[1], "daemon") == 0)
        run_daemon(argv[2], argc > 3);
    else
        return 2;
    return 0;
}
