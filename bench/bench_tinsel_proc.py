"""The tinsel runtime's directory reading and command running (x86_64
image) against musl (musl-gcc -static), dietlibc (diet gcc) and glibc
static: opendir/readdir/closedir over a directory of 100,000 entries (per
entry), and system("true") (per call, the shell's start included).

Every contender is built here from the same source, bench/tinsel/
procbench.c, with -O2 and stripped, and every figure is the fastest of
several fresh processes; a C library whose compiler is missing is left out.
The goal: within 1.2x of musl.
"""

import os

import benchlib
from bench_tinsel_stdio import build, fastest_of, toolchains

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tinsel")
ENTRIES = 100_000
PASSES = 20
SYSTEM_CALLS = 300
ROUNDS = 5
GOAL = 1.2


def run(ctx):
    tmp = ctx.tmpdir("tinsel-proc")
    built = {name: build(cmd, os.path.join(HERE, "procbench.c"),
                         os.path.join(tmp, f"proc-{name.replace(' ', '-')}"))
             for name, cmd in toolchains(ctx)}
    big = os.path.join(tmp, "entries")
    os.mkdir(big)
    for i in range(ENTRIES):
        open(os.path.join(big, f"entry-{i:06d}"), "w").close()

    work = [(f"readdir of {ENTRIES:,} entries", ["readdir", big, str(PASSES)], "per entry"),
            ('system("true")', ["system", str(SYSTEM_CALLS)], "per call")]
    ratios = [(title, best["tinsel"] / best["musl static"])
              for title, best in fastest_of(ctx, built, work, ROUNDS).items()
              if best.get("musl static")]

    ctx.heading("tinsel: goals")
    for title, ratio in ratios:
        ctx.goal(f"{title}, tinsel / musl static", benchlib.within(ratio, GOAL))
