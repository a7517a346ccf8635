"""The tinsel runtime's memory and string routines, number parsing and
sorting (x86_64 image) against musl (musl-gcc -static), dietlibc (diet
gcc) and glibc static: memcpy, memset and strlen over 64 B to 1 MiB,
strtoul of a mix of decimal and hexadecimal numbers, and qsort of
1,000,000 random ints.

Every contender is built here from the same source, bench/tinsel/
stringbench.c, with -O2 and stripped, and every figure is the fastest of
several fresh processes; a C library whose compiler is missing is left out.
The goal: no function more than 2x slower than musl.
"""

import os

import benchlib
from bench_tinsel_stdio import build, fastest_of, toolchains

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tinsel")
SIZES = [64, 4096, 65536, 1 << 20]
STRTOUL_CALLS = 10_000_000
QSORT_INTS = 1_000_000
ROUNDS = 5
GOAL = 2.0


def size_name(n):
    return f"{n >> 20} MiB" if n >= 1 << 20 else f"{n >> 10} KiB" if n >= 1024 else f"{n} B"


def run(ctx):
    tmp = ctx.tmpdir("tinsel-string")
    built = {name: build(cmd, os.path.join(HERE, "stringbench.c"),
                         os.path.join(tmp, f"string-{name.replace(' ', '-')}"))
             for name, cmd in toolchains(ctx)}

    work = [(f"{fn} {size_name(n)}", [fn, str(n)], "per call")
            for fn in ("memcpy", "memset", "strlen") for n in SIZES]
    work += [("strtoul", ["strtoul", str(STRTOUL_CALLS)], "per call"),
             (f"qsort of {QSORT_INTS:,} ints", ["qsort", str(QSORT_INTS)], "per int")]
    ratios = [(title, best["tinsel"] / best["musl static"])
              for title, best in fastest_of(ctx, built, work, ROUNDS).items()
              if best.get("musl static")]

    ctx.heading("tinsel: goals")
    for title, ratio in ratios:
        ctx.goal(f"{title}, tinsel / musl static", benchlib.within(ratio, GOAL))
