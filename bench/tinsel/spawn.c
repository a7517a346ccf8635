/* Starts PROGRAM COUNT times (fork, exec, wait) and prints the fastest
 * run and the mean in nanoseconds.  Built with the system's C library; the
 * programs it starts are what is measured.
 *
 *     spawn COUNT PROGRAM */
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <fcntl.h>

static long long now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    int count = atoi(argv[1]);
    char *child_argv[] = {argv[2], NULL};
    char *child_envp[] = {NULL};
    int devnull = open("/dev/null", O_WRONLY);
    long long best = -1, total = 0;
    for (int i = 0; i < count; i++) {
        long long t0 = now();
        pid_t pid = fork();
        if (pid == 0) {
            dup2(devnull, 1);
            execve(argv[2], child_argv, child_envp);
            _exit(127);
        }
        int status;
        waitpid(pid, &status, 0);
        long long t = now() - t0;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fprintf(stderr, "%s failed\n", argv[2]);
            return 1;
        }
        total += t;
        if (best < 0 || t < best)
            best = t;
    }
    printf("%lld %lld\n", best, total / count);
    return 0;
}
