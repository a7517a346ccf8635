/* Mount tables: one entry per line, fields split at blanks, with the
 * table's octal escapes for blanks and backslashes decoded. */

#include <mntent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define LINE_SIZE 1024

FILE *setmntent(const char *file, const char *type)
{
    return fopen(file, type);
}

int endmntent(FILE *f)
{
    if (f)
        fclose(f);
    return 1;
}

/* "\040" and the like back into the byte they stand for, in place. */
static char *unescape(char *s)
{
    char *out = s;
    for (const char *in = s; *in; out++) {
        if (in[0] == '\\' && in[1] >= '0' && in[1] <= '3' && in[2] >= '0' && in[2] <= '7' &&
            in[3] >= '0' && in[3] <= '7') {
            *out = (char)((in[1] - '0') << 6 | (in[2] - '0') << 3 | (in[3] - '0'));
            in += 4;
        } else {
            *out = *in++;
        }
    }
    *out = 0;
    return s;
}

/* Skips what is left of a line that did not fit the buffer. */
static void skip_rest(FILE *f)
{
    int c;
    do
        c = fgetc(f);
    while (c != EOF && c != '\n');
}

struct mntent *getmntent_r(FILE *f, struct mntent *entry, char *buf, int size)
{
    if (f == 0 || entry == 0 || buf == 0 || size < 2)
        return 0;
    char *fields[6];
    for (;;) {
        if (fgets(buf, size, f) == 0)
            return 0;
        size_t len = strlen(buf);
        int cut = len == (size_t)size - 1 && buf[len - 1] != '\n';
        if (cut)
            skip_rest(f);
        if (buf[0] == '#' || buf[0] == '\n')
            continue;
        char *save, *sep = " \t\n";
        for (int i = 0; i < 6; i++)
            fields[i] = strtok_r(i == 0 ? buf : 0, sep, &save);
        if (fields[0] && fields[1] && fields[2])
            break;
        /* A line cut short before its type is passed over: stopping there
         * would hide the entries after it. */
        if (!cut)
            return 0;
    }
    entry->mnt_fsname = unescape(fields[0]);
    entry->mnt_dir = unescape(fields[1]);
    entry->mnt_type = unescape(fields[2]);
    entry->mnt_opts = fields[3] ? unescape(fields[3]) : "";
    entry->mnt_freq = fields[4] ? atoi(fields[4]) : 0;
    entry->mnt_passno = fields[5] ? atoi(fields[5]) : 0;
    return entry;
}

/* One line buffer serves every call. */
struct mntent *getmntent(FILE *f)
{
    static struct mntent entry;
    static char *line;
    if (line == 0 && (line = malloc(LINE_SIZE)) == 0) {
        perror("malloc");
        return 0;
    }
    return getmntent_r(f, &entry, line, LINE_SIZE);
}
