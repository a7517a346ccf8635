#include <sys/ioctl.h>
#include <unistd.h>

/* A terminal is what answers the terminal-attributes request. */
int isatty(int fd)
{
    unsigned char termios[64];
    return ioctl(fd, TCGETS, termios) == 0;
}
