/* ls [-a] [DIR]: the names in a directory, one per line in byte order,
 * without the hidden ones unless -a is given. */
#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int show_all;

static int visible(const struct dirent *d)
{
    return show_all || d->d_name[0] != '.';
}

int main(int argc, char **argv)
{
    int i = 1;
    if (i < argc && strcmp(argv[i], "-a") == 0) {
        show_all = 1;
        i++;
    }
    const char *dir = i < argc ? argv[i] : ".";
    struct dirent **list;
    int n = scandir(dir, &list, visible, alphasort);
    if (n < 0) {
        fprintf(stderr, "ls: cannot access '%s': %s\n", dir, strerror(errno));
        return 2;
    }
    for (int k = 0; k < n; k++) {
        puts(list[k]->d_name);
        free(list[k]);
    }
    free(list);
    return 0;
}
