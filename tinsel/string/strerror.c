/* Texts for the error numbers of the Linux kernel, indexed by number;
 * an empty entry has no text of its own. */

#include <string.h>

/* Valid indexes are 0 to 133. A new text at the end needs this count raised with it; raising the
   count alone would leave null entries, which strerror would dereference when it looks at the
   first character. */
#define ERRORS 134

/* Position is the error number, so adding or dropping a line in the middle shifts every later text
   to the wrong number. Empty strings hold the place of numbers such as 0 and 41. */
static const char *const texts[ERRORS] = {
    "",
    "Operation not permitted",
    "No such file or directory",
    "No such process",
    "Interrupted system call",
    "I/O error",
    "No such device or address",
    "Argument list too long",
    "Exec format error",
    "Bad file number",
    "No child processes",
    "Try again",
    "Out of memory",
    "Permission denied",
    "Bad address",
    "Block device required",
    "Device or resource busy",
    "File exists",
    "Cross-device link",
    "No such device",
    "Not a directory",
    "Is a directory",
    "Invalid argument",
    "File table overflow",
    "Too many open files",
    "Not a typewriter",
    "Text file busy",
    "File too large",
    "No space left on device",
    "Illegal seek",
    "Read-only file system",
    "Too many links",
    "Broken pipe",
    "Math argument out of domain of func",
    "Math result not representable",
    "Resource deadlock would occur",
    "File name too long",
    "No record locks available",
    "Invalid system call number",
    "Directory not empty",
    "Too many symbolic links encountered",
    "",
    "No message of desired type",
    "Identifier removed",
    "Channel number out of range",
    "Level 2 not synchronized",
    "Level 3 halted",
    "Level 3 reset",
    "Link number out of range",
    "Protocol driver not attached",
    "No CSI structure available",
    "Level 2 halted",
    "Invalid exchange",
    "Invalid request descriptor",
    "Exchange full",
    "No anode",
    "Invalid request code",
    "Invalid slot",
#ifdef __powerpc64__
    "File locking deadlock error",
#else
    "",     /* EDEADLOCK is EDEADLK (35) here; 58 is no error */
#endif
    "Bad font file format",
    "Device not a stream",
    "No data available",
    "Timer expired",
    "Out of streams resources",
    "Machine is not on the network",
    "Package not installed",
    "Object is remote",
    "Link has been severed",
    "Advertise error",
    "Srmount error",
    "Communication error on send",
    "Protocol error",
    "Multihop attempted",
    "RFS specific error",
    "Not a data message",
    "Value too large for defined data type",
    "Name not unique on network",
    "File descriptor in bad state",
    "Remote address changed",
    "Can not access a needed shared library",
    "Accessing a corrupted shared library",
    ".lib section in a.out corrupted",
    "Attempting to link in too many shared libraries",
    "Cannot exec a shared library directly",
    "Illegal byte sequence",
    "Interrupted system call should be restarted",
    "Streams pipe error",
    "Too many users",
    "Socket operation on non-socket",
    "Destination address required",
    "Message too long",
    "Protocol wrong type for socket",
    "Protocol not available",
    "Protocol not supported",
    "Socket type not supported",
    "Operation not supported on transport endpoint",
    "Protocol family not supported",
    "Address family not supported by protocol",
    "Address already in use",
    "Cannot assign requested address",
    "Network is down",
    "Network is unreachable",
    "Network dropped connection because of reset",
    "Software caused connection abort",
    "Connection reset by peer",
    "No buffer space available",
    "Transport endpoint is already connected",
    "Transport endpoint is not connected",
    "Cannot send after transport endpoint shutdown",
    "Too many references: cannot splice",
    "Connection timed out",
    "Connection refused",
    "Host is down",
    "No route to host",
    "Operation already in progress",
    "Operation now in progress",
    "Stale file handle",
    "Structure needs cleaning",
    "Not a XENIX named type file",
    "No XENIX semaphores available",
    "Is a named type file",
    "Remote I/O error",
    "Quota exceeded",
    "No medium found",
    "Wrong medium type",
    "Operation Canceled",
    "Required key not available",
    "Key has expired",
    "Key has been revoked",
    "Key was rejected by service",
    "Owner died",
    "State not recoverable",
    "Operation not possible due to RF-kill",
    "Memory page has hardware error",
};

/* The longest result is "error " with ten digits and a terminator, 17 bytes. The next call that
   needs this buffer overwrites the earlier text, so a caller that keeps it must copy it. */
static char unknown[24];

/* "error N" for a number without a text, in one static buffer. */
char *strerror(int errnum)
{
    /* The conversion sends negative numbers past the table with a single upper bound test: -1
       becomes 4294967295 and yields "error 4294967295". */
    unsigned int n = (unsigned int)errnum;
    /* The bound must be tested before the table is read. A hit returns the constant text itself,
       despite the plain char pointer, so callers must not write to it; the static buffer stays
       untouched. */
    if (n < ERRORS && texts[n][0])
        return (char *)texts[n];
    /* A 32-bit unsigned value has at most ten digits, so twelve places are enough; no terminator
       is kept here. */
    char digits[12];
    int i = sizeof digits;
    /* Digits come out lowest first and are stored from the end backwards: 200 puts '0', '0', '2'
       at indexes 11, 10 and 9, leaving i at 9. Testing n after the body gives 0 one digit, so
       errnum 0 reads "error 0". */
    do {
        digits[--i] = (char)('0' + n % 10);
        n /= 10;
    } while (n);
    char *p = unknown;
    for (const char *w = "error "; *w; w++)
        *p++ = *w;
    /* Starting at i, the first digit stored last, this copies the number in reading order. */
    while (i < (int)sizeof digits)
        *p++ = digits[i++];
    *p = 0;
    return unknown;
}
