/* Option parsing, pattern matching and the environment.
 *
 *     options getopt OPTSTRING ARG...   every getopt result over the vector
 *                                       {program, ARG...}
 *     options long OPTSTRING ARG...     the same through getopt_long and the
 *                                       table below
 *     options fnmatch PATTERN STRING FLAGS...   fnmatch of each triple
 *     options env                       setenv, putenv, unsetenv, clearenv */
#define _GNU_SOURCE
#include <errno.h>
#include <fnmatch.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Prints the results of option parsing, pattern matching and environment calls as plain lines. The
   getopt modes loop over a vector rebuilt from the program's own arguments. The environment mode
   replaces environ with a small fixed list and then runs a chain of steps, each relying on what
   the earlier ones left, so their order matters. */
static int flag;
/* verbose has a flag pointer, so getopt_long returns 0 and stores 7 in flag; the others return
   their last field. size is also a prefix of sizes: --size matches exactly, while --siz is
   ambiguous. */
static const struct option longopts[] = {
    {"size", required_argument, 0, 's'},
    {"verbose", no_argument, &flag, 7},
    {"color", optional_argument, 0, 'c'},
    {"sizes", no_argument, 0, 'S'},
    {0, 0, 0, 0},
};

static void options(int argc, char **argv, const char *optstring, int use_long)
{
    opterr = 0;
    /* The bound ends the run even if the parser never returns -1. */
    for (int call = 0; call < 20; call++) {
        /* Stays -1 when no long option matched, which suppresses the index output below. */
        int index = -1;
        /* Cleared so that an argument left by the previous call is not printed again. */
        optarg = 0;
        int r = use_long ? getopt_long(argc, argv, optstring, longopts, &index)
                         : getopt(argc, argv, optstring);
        printf("call %d=%d optind=%d", call, r, optind);
        if (r == '?' || r == ':')
            printf(" optopt=%d", optopt);
        if (optarg)
            printf(" optarg=%s", optarg);
        if (index >= 0)
            printf(" index=%d flag=%d", index, flag);
        printf("\n");
        if (r == -1)
            return;
    }
}

static void show_env(const char *when)
{
    printf("%s=", when);
    /* environ itself may be null, as after clearenv in glibc; the list then prints empty. */
    for (char **e = environ; e && *e; e++)
        printf("%s%s", *e, e[1] ? "," : "");
    printf("\n");
}

/* One call's result, then what getenv says of name afterwards. */
static void step(const char *what, int r, const char *name)
{
    /* Saved before getenv and printf can change it, and shown only for a negative r, since success
       leaves errno without meaning. */
    int e = errno;
    const char *v = getenv(name);
    printf("%s=%d %d %s\n", what, r, r < 0 ? e : 0, v ? v : "(null)");
    errno = 0;
}

static void env(void)
{
    /* A appears twice so that lookup must pick the first and unsetenv must remove both; AB checks
       that a name is not matched by prefix. */
    static char *initial[] = {"A=1", "AB=2", "A=dup", "PATH=/bin", 0};
    environ = initial;
    step("getenv", 0, "A");
    step("getenv-prefix", 0, "AB");
    step("getenv-none", 0, "B");
    step("setenv-keep", setenv("A", "x", 0), "A");
    step("setenv-over", setenv("A", "y", 1), "A");
    show_env("after-setenv");
    /* putenv places the string itself in the environment, so it must outlive the call; a literal
       does. */
    step("putenv", putenv("A=z"), "A");
    step("putenv-new", putenv("NEW=1"), "NEW");
    show_env("after-putenv");
    step("unsetenv", unsetenv("A"), "A");
    show_env("after-unsetenv");
    /* Forty additions make the array grow. name is reused on each turn, which works because setenv
       copies it. */
    for (int i = 0; i < 40; i++) {
        char name[8];
        snprintf(name, sizeof name, "V%d", i);
        setenv(name, name, 1);
    }
    step("grown-first", 0, "V0");
    step("grown-last", 0, "V39");
    step("grown-kept", 0, "PATH");
    step("setenv-empty", setenv("", "1", 1), "");
    step("setenv-equals", setenv("A=B", "1", 1), "A");
    step("setenv-null", setenv(0, "1", 1), "A");
    step("unsetenv-equals", unsetenv("X=1"), "X");
    step("unsetenv-empty", unsetenv(""), "X");
    step("putenv-no-equals", putenv("NOEQUALS"), "NOEQUALS");
    step("clearenv", clearenv(), "PATH");
    show_env("after-clearenv");
    step("set-after-clearenv", setenv("Q", "1", 0), "Q");
    show_env("after-set");
    environ = 0;
    step("null-unsetenv", unsetenv("Q"), "Q");
    step("null-setenv", setenv("R", "2", 0), "R");
    /* Nulled again because the setenv above gave environ a new array. */
    environ = 0;
    step("null-putenv", putenv("S=3"), "S");
}

int main(int argc, char **argv)
{
    if (argc > 2 && (!strcmp(argv[1], "getopt") || !strcmp(argv[1], "long"))) {
        const char *optstring = argv[2];
        /* The program name overwrites OPTSTRING, which is already saved, so argv + 2 starts a
           normal vector: getopt ab -a x becomes {program, -a, x} with a count of 3. */
        argv[2] = argv[0];
        options(argc - 2, argv + 2, optstring, argv[1][0] == 'l');
    } else if (argc > 1 && !strcmp(argv[1], "fnmatch")) {
        /* Nonzero results are folded to 1, so 0 means a match and libraries may differ in their
           failure codes. */
        for (int i = 2; i + 2 < argc; i += 3)
            printf("fnmatch %s|%s|%s=%d\n", argv[i], argv[i + 1], argv[i + 2],
                   fnmatch(argv[i], argv[i + 1], atoi(argv[i + 2])) != 0);
    } else {
        env();
    }
    return 0;
}
