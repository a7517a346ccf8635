/*
 * Declares ioctl and the record that carries a terminal's size in character cells and pixels.
 */
#ifndef _TINSEL_SYS_IOCTL_H
#define _TINSEL_SYS_IOCTL_H
#include <bits/ioctl.h>

struct winsize {
    unsigned short ws_row, ws_col, ws_xpixel, ws_ypixel;
};
int ioctl(int fd, unsigned long request, ...);
#endif
