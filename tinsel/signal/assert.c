#include <assert.h>
#include <stdio.h>
#include <stdlib.h>

/* The report is flushed first: abort ends the process without flushing,
 * and standard output may be a pipe or a file. */
void report_assertion(const char *expr, const char *file, unsigned int line)
{
    printf("Assertion %s failed, file %s, line %u\n", expr, file, line);
    fflush(stdout);
    abort();
}
