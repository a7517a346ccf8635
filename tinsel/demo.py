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
#include <stdlib.h>
#include <string.h>
#include <tinsel.h>
#include <unistd.h>

static void say(const char *s) { write(1, s, strlen(s)); }
static void num(unsigned long v)
{
    char b[24]; int i = sizeof b;
    do b[--i] = '0' + v % 10; while (v /= 10);
    write(1, b + i, sizeof b - i);
}
static void bye(void) { say("  exit handler ran\n"); }

int main(int argc, char **argv)
{
    atexit(bye);
    say("  hello from "); say(argv[0]); say(", "); num(argc - 1); say(" argument(s)\n");
    say("  page size "); num(__tinsel_pagesize); say(", pid "); num(getpid()); say("\n");
    char *p = malloc(100000);
    say("  malloc(100000) -> block of "); num(((unsigned long *)p)[-3]); say(" bytes\n");
    free(p);
    return 0;
}
"""


def main():
    print("\n== tinsel: one C program, built against the image for each target")
    with tempfile.TemporaryDirectory(prefix="tinsel-demo-") as tmp:
        source = os.path.join(tmp, "tour.c")
        with open(source, "w") as f:
            f.write(PROGRAM)
        targets = [("x86_64", "tinsel-cc", [])]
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
