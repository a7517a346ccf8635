/* run COMMAND: runs COMMAND through the shell and leaves as it did: with
 * its exit status, or ended by the same signal. */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: run COMMAND\n");
        return 2;
    }
    fflush(stdout);
    int status = system(argv[1]);
    if (status < 0) {
        perror("run");
        return 127;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    signal(WTERMSIG(status), SIG_DFL);
    raise(WTERMSIG(status));
    return 128 + WTERMSIG(status);
}
