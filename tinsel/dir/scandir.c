#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include "dir_impl.h"

static void drop(struct dirent **list, size_t n)
{
    while (n > 0)
        free(list[--n]);
    free(list);
}

/* Each entry is a struct dirent of its own, holding a copy of the record
 * (which is only as long as its name). */
int scandir(const char *name, struct dirent ***list, int (*filter)(const struct dirent *),
            int (*compare)(const struct dirent **, const struct dirent **))
{
    DIR *dir = opendir(name);
    if (dir == 0)
        return -1;
    struct dirent **array = 0, *d;
    size_t n = 0, cap = 0;
    while ((d = readdir(dir)) != 0) {
        if (filter && !filter(d))
            continue;
        if (n == cap) {
            size_t grown = cap ? cap * 2 : 15;
            struct dirent **p = realloc(array, grown * sizeof *p);
            if (p == 0)
                goto nomem;
            array = p;
            cap = grown;
        }
        struct dirent *copy = malloc(sizeof *copy);
        if (copy == 0)
            goto nomem;
        memcpy(copy, d, d->d_reclen < sizeof *copy ? d->d_reclen : sizeof *copy);
        array[n++] = copy;
    }
    if (compare)
        qsort(array, n, sizeof *array, (int (*)(const void *, const void *))compare);
    closedir(dir);
    *list = array;
    return (int)n;
nomem:
    drop(array, n);
    closedir(dir);
    errno = ENOMEM;
    return -1;
}
