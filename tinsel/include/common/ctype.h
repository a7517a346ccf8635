#ifndef _TINSEL_CTYPE_H
#define _TINSEL_CTYPE_H
/* Character classes of one fixed Latin-1 table; backspace counts as
 * space.  Any int is accepted: EOF has no class, other values are taken
 * modulo 256, so that a negative char finds its Latin-1 class. */

int isalnum(int c);
int isalpha(int c);
int isgraph(int c);
int islower(int c);
int isupper(int c);
int isdigit(int c);
int isxdigit(int c);
int isspace(int c);
int isprint(int c);
int ispunct(int c);
int iscntrl(int c);
int isblank(int c);
int isascii(int c);
int tolower(int c);
int toupper(int c);
#endif
