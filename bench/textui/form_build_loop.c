/* Builds a form of WIDGETS widgets (labels, buttons, entries, check boxes
 * in turn) ROUNDS times with libnewt and prints the fastest round in
 * nanoseconds, once for "build and destroy" (newtFormDestroy frees the
 * components) and once for "build only" (the form is left, as the Python
 * binding leaves it).  No screen is needed: nothing is drawn.  It runs
 * in the environment's locale, as the interpreter does.
 *
 *     bench_form_build WIDGETS ROUNDS
 */
#include <locale.h>
#include <newt.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static long long now_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static char values[4096];
static const char *texts[4096];

static newtComponent build(int widgets)
{
    char label[32];
    newtComponent form = newtForm(NULL, NULL, 0);
    for (int i = 0; i < widgets; i++) {
        snprintf(label, sizeof label, "widget %d", i);
        newtComponent co;
        switch (i % 4) {
        case 0: co = newtLabel(-1, -1, label); break;
        case 1: co = newtButton(-1, -1, label); break;
        case 2: co = newtEntry(-1, -1, label, 20, &texts[i % 4096], 0); break;
        default: co = newtCheckbox(-1, -1, label, ' ', NULL, &values[i % 4096]); break;
        }
        newtFormAddComponent(form, co);
    }
    return form;
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s WIDGETS ROUNDS\n", argv[0]);
        return 2;
    }
    /* The locale of the environment, as a libnewt program sets it up and as
     * the interpreter has it: libnewt measures every text through the
     * multibyte functions, whose cost depends on it. */
    setlocale(LC_ALL, "");
    int widgets = atoi(argv[1]), rounds = atoi(argv[2]);
    long long best_destroy = -1, best_build = -1;
    for (int r = 0; r < rounds; r++) {
        long long start = now_ns();
        newtFormDestroy(build(widgets));
        long long t = now_ns() - start;
        if (best_destroy < 0 || t < best_destroy)
            best_destroy = t;
        start = now_ns();
        build(widgets);
        t = now_ns() - start;
        if (best_build < 0 || t < best_build)
            best_build = t;
    }
    printf("%lld %lld\n", best_destroy, best_build);
    return 0;
}
