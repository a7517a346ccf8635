#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

static char *shell_argv[] = {"/bin/sh", "-c", 0, 0};

/* Runs command through the shell and answers its wait status; the caller
 * ignores SIGINT and SIGQUIT and holds SIGCHLD back meanwhile.  A null
 * command asks whether a shell is there. */
int system(const char *command)
{
    if (command == 0)
        return access(shell_argv[0], X_OK) == 0;
    struct sigaction ignore = {SIG_IGN, 0, 0, 0}, old_int, old_quit;
    sigset_t chld = 1UL << (SIGCHLD - 1), old_mask;
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);
    sigprocmask(SIG_BLOCK, &chld, &old_mask);
    int status = -1;
    pid_t pid = fork();
    if (pid == 0) {
        sigaction(SIGINT, &old_int, 0);
        sigaction(SIGQUIT, &old_quit, 0);
        sigprocmask(SIG_SETMASK, &old_mask, 0);
        shell_argv[2] = (char *)command;
        execve(shell_argv[0], shell_argv, environ);
        _exit(127);
    }
    if (pid > 0) {
        pid_t r;
        while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR)
            ;
        if (r < 0)
            status = -1;
    }
    int saved = errno;
    sigaction(SIGINT, &old_int, 0);
    sigaction(SIGQUIT, &old_quit, 0);
    sigprocmask(SIG_SETMASK, &old_mask, 0);
    errno = saved;
    return status;
}
