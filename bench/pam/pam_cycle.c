/* bench_pam_cycle SERVICE USER CYCLES ROUNDS
 *
 * Runs ROUNDS rounds of CYCLES transactions (pam_start, pam_authenticate,
 * pam_end) and prints the fastest round as "ns_per_cycle N". */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <security/pam_appl.h>
#include <security/pam_misc.h>

static long long
now_ns(void)
{
    struct timespec ts;

    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

int
main(int argc, char **argv)
{
    /* The terminal conversation, as a C program would use it; the stacks
     * measured do not converse. */
    struct pam_conv conv = {misc_conv, NULL};
    long cycles, rounds;
    long long best = -1;

    if (argc != 5) {
        fprintf(stderr, "usage: %s SERVICE USER CYCLES ROUNDS\n", argv[0]);
        return 2;
    }
    cycles = atol(argv[3]);
    rounds = atol(argv[4]);
    if (cycles <= 0 || rounds <= 0) {
        fprintf(stderr, "CYCLES and ROUNDS must be positive\n");
        return 2;
    }
    for (long r = 0; r < rounds; r++) {
        long long start = now_ns();
        for (long i = 0; i < cycles; i++) {
            pam_handle_t *pamh = NULL;
            int rc = pam_start(argv[1], argv[2], &conv, &pamh);
            if (rc == PAM_SUCCESS)
                rc = pam_authenticate(pamh, 0);
            if (rc != PAM_SUCCESS) {
                fprintf(stderr, "cycle %ld: %s\n", i, pam_strerror(pamh, rc));
                return 1;
            }
            pam_end(pamh, rc);
        }
        long long elapsed = now_ns() - start;
        if (best < 0 || elapsed < best)
            best = elapsed;
    }
    printf("ns_per_cycle %.1f\n", (double)best / cycles);
    return 0;
}
