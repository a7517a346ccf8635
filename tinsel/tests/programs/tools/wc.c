/* wc [-lwc] [FILE...]: lines, words and bytes of each file (standard
 * input when there is none), and their total when there are several. */
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

/* Counts lines, words and bytes per input and prints the chosen ones. main() turns the options
   into these flags before it reads anything, count() adds to a three-element array in the order
   lines, words, bytes, and print() picks from it by the same order. */
static int show_lines, show_words, show_bytes;

static void print(const unsigned long c[3], const char *name)
{
    const int shown[3] = {show_lines, show_words, show_bytes};
    const char *sep = "";
    for (int i = 0; i < 3; i++) {
        if (shown[i]) {
            printf("%s%lu", sep, c[i]);
            sep = " ";
        }
    }
    /* With a null name the format has no conversion, and printf ignores the extra argument. */
    printf(name ? " %s\n" : "\n", name);
}

static int count(int fd, unsigned long c[3])
{
    static unsigned char buf[65536];
    /* Kept across reads, so a word that straddles two buffers is counted once. A word counts at
       its first byte: "ab cd\n" gives 1 line, 2 words and 6 bytes. */
    int in_word = 0;
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
        c[2] += (unsigned long)n;
        for (ssize_t i = 0; i < n; i++) {
            c[0] += buf[i] == '\n';
            int space = isspace(buf[i]);
            c[1] += !space && !in_word;
            in_word = !space;
        }
    }
    return n < 0 ? -1 : 0;
}

int main(int argc, char **argv)
{
    int i = 1;
    /* A lone "-" ends the options, since it names standard input. */
    for (; i < argc && argv[i][0] == '-' && argv[i][1]; i++) {
        for (const char *o = argv[i] + 1; *o; o++) {
            if (*o == 'l')
                show_lines = 1;
            else if (*o == 'w')
                show_words = 1;
            else if (*o == 'c')
                show_bytes = 1;
            else {
                fprintf(stderr, "wc: invalid option -- '%c'\n", *o);
                return 1;
            }
        }
    }
    if (!show_lines && !show_words && !show_bytes)
        show_lines = show_words = show_bytes = 1;
    unsigned long total[3] = {0, 0, 0};
    int status = 0, files = argc - i;
    if (files == 0) {
        unsigned long c[3] = {0, 0, 0};
        count(0, c);
        print(c, 0);
        return 0;
    }
    for (; i < argc; i++) {
        unsigned long c[3] = {0, 0, 0};
        int fd = strcmp(argv[i], "-") == 0 ? 0 : open(argv[i], O_RDONLY);
        if (fd < 0 || count(fd, c) < 0) {
            fprintf(stderr, "wc: %s: %s\n", argv[i], strerror(errno));
            status = 1;
        } else {
            print(c, argv[i]);
        }
        /* Descriptor 0 stays open because it was not opened here. */
        if (fd > 0)
            close(fd);
        for (int k = 0; k < 3; k++)
            total[k] += c[k];
    }
    if (files > 1)
        print(total, "total");
    return status;
}
