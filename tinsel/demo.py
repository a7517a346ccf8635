"""A tour of tinsel: a C program built against the image with each
target's compiler wrapper, run natively and under qemu-ppc64le."""

import os
import shutil
import subprocess
import sys
import tempfile

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("QUILLON_BUILD_DIR", os.path.join(REPO, "build"))

PROGRAM = r"""
#include <arpa/inet.h>
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <tinsel.h>
#include <unistd.h>
#include <zlib.h>

static void bye(void) { printf("  exit handler ran\n"); }

static int by_value(const void *a, const void *b)
{
    return *(const int *)a - *(const int *)b;
}

int main(int argc, char **argv)
{
    atexit(bye);
    printf("  hello from %s, %d argument(s)\n", argv[0], argc - 1);
    printf("  page size %u, pid %d, %'d in groups, %p\n", __tinsel_pagesize, getpid(),
           1234567, (void *)main);
    char *p = malloc(100000);
    printf("  malloc(100000) -> block of %lu bytes\n", ((unsigned long *)p)[-3]);
    free(p);
    const char *text = "tinsel tinsel tinsel tinsel tinsel tinsel tinsel tinsel";
    unsigned char packed[128];
    uLongf len = sizeof packed;
    compress(packed, &len, (const Bytef *)text, strlen(text));
    printf("  zlib %s: %zu bytes packed into %lu, crc32 %08lx\n", zlibVersion(),
           strlen(text), (unsigned long)len, crc32(0, (const Bytef *)text, strlen(text)));
    int n, v[] = {42, 7, 19, 3};
    char what[16];
    sscanf("12 apples", "%d %15s", &n, what);
    qsort(v, 4, sizeof *v, by_value);
    printf("  sscanf: %d %s; qsort: %d %d %d %d; strtoul(\"0x1f\") = %lu; HOME=%s\n", n, what,
           v[0], v[1], v[2], v[3], strtoul("0x1f", 0, 0), getenv("HOME") ? "set" : "unset");
    fflush(stdout);
    int status = system("echo '  system: the shell says hello'; exit 3");
    struct dirent **list;
    int entries = scandir("/", &list, 0, alphasort);
    unsigned char addr[16];
    char shown[64];
    inet_pton(AF_INET6, "2001:db8::1", addr);
    printf("  system -> exit %d; scandir(\"/\") -> %d entries, first %s; %s\n",
           WEXITSTATUS(status), entries, entries > 0 ? list[0]->d_name : "-",
           inet_ntop(AF_INET6, addr, shown, sizeof shown));
    return 0;
}
"""


def main() -> int:
    print("\n== tinsel: one C program, built against the image for each target")
    with tempfile.TemporaryDirectory(prefix="tinsel-demo-") as tmp:
        source = os.path.join(tmp, "tour.c")
        with open(source, "w") as f:
            f.write(PROGRAM)
        targets: list[tuple[str, str, list[str]]] = [("x86_64", "tinsel-cc", [])]
        if shutil.which("qemu-ppc64le"):
            targets.append(("ppc64le", "tinsel-ppc64le-cc", ["qemu-ppc64le", "-p", "65536"]))
        for arch, wrapper, runner in targets:
            cc = os.path.join(BUILD, "tinsel", "bin", wrapper)
            if not os.path.exists(cc):
                print(f"  ({arch}: not built)")
                continue
            prog = os.path.join(tmp, f"tour-{arch}")
            subprocess.run([cc, "-O2", "-s", "-o", prog, source], check=True)
            print(f"{arch}: {os.path.getsize(prog)} bytes, interpreter "
                  f"{os.path.join(BUILD, 'tinsel', arch, 'tinsel')}")
            sys.stdout.flush()
            subprocess.run(runner + [prog, "one", "two"], check=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
