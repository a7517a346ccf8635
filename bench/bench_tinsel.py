"""The tinsel runtime (x86_64 image) against musl (musl-gcc -static),
dietlibc (diet gcc), glibc static and glibc dynamic: the stripped size of
a hello program, the cost of starting it (fork + exec + wait), and
malloc/free pairs with 100, 1,000 and 10,000 live blocks.

Every program is built here from the same sources in bench/tinsel/ with
-O2 and stripped; a C library whose compiler is missing is left out.
"""

import os
import shutil
import subprocess

import benchlib

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tinsel")
SPAWNS = 2000
LIVE = (100, 1_000, 10_000)
PAIRS = 2_000_000
ROUNDS = 5


def toolchains(ctx):
    tinsel_cc = os.path.join(ctx.build_dir, "tinsel", "bin", "tinsel-cc")
    chains = [("tinsel", [tinsel_cc]), ("musl static", ["musl-gcc", "-static"]),
              ("dietlibc", ["diet", "gcc"]), ("glibc static", ["gcc", "-static"]),
              ("glibc dynamic", ["gcc"])]
    return [(name, cmd) for name, cmd in chains if shutil.which(cmd[0]) or os.path.exists(cmd[0])]


def build(cmd, source, out):
    subprocess.run(cmd + ["-O2", "-s", "-o", out, source], check=True, capture_output=True)
    return out


def run(ctx):
    tmp = ctx.tmpdir("tinsel")
    chains = toolchains(ctx)
    built = {}
    for name, cmd in chains:
        slug = name.replace(" ", "-")
        built[name] = (build(cmd, os.path.join(HERE, "hello.c"), os.path.join(tmp, f"hello-{slug}")),
                       build(cmd, os.path.join(HERE, "mallocbench.c"),
                             os.path.join(tmp, f"malloc-{slug}")))

    ctx.heading("tinsel: stripped size of a hello program")
    base = os.path.getsize(built["tinsel"][0])
    ctx.table([[name, f"{os.path.getsize(h):,} B", f"{os.path.getsize(h) / base:.1f}x"]
               for name, (h, _) in built.items()], ["C library", "size", "vs tinsel"])
    image = os.path.join(ctx.build_dir, "tinsel", "x86_64", "tinsel")
    ctx.note(f"(tinsel's image, mapped by every program, is {os.path.getsize(image):,} B on disk)")

    ctx.heading(f"tinsel: start a hello program (fork + exec + wait), fastest of {SPAWNS:,}")
    spawn = ctx.program("bench_spawn")
    times = {}
    for _ in range(ROUNDS):
        for name, (hello, _) in built.items():
            best, _mean = map(int, benchlib.run_program([spawn, str(SPAWNS // ROUNDS), hello]).split())
            times[name] = min(times.get(name, best), best)
    ours = times["tinsel"]
    ctx.table([[name, f"{t / 1000:.1f} us", f"{t / ours:.2f}x"] for name, t in times.items()],
              ["C library", "per start", "vs tinsel"])
    if "musl static" in times:
        ctx.goal("start, tinsel / musl static", benchlib.within(ours / times['musl static'], 1))

    ctx.heading(f"tinsel: malloc/free pairs ({PAIRS:,} per run, fastest of {ROUNDS})")
    rows, goals = [], []
    for live in LIVE:
        per = {}
        for _ in range(ROUNDS):
            for name, (_, prog) in built.items():
                ns = int(benchlib.run_program([prog, str(live), str(PAIRS)]))
                per[name] = min(per.get(name, ns), ns)
        row = [f"{live:,} live"] + [f"{per[name]} ns" for name in built]
        if "musl static" in per:
            row.append(f"{per['tinsel'] / per['musl static']:.2f}x")
            goals.append((live, per['tinsel'] / per['musl static']))
        rows.append(row)
    ctx.table(rows, ["blocks"] + list(built) + (["tinsel/musl"] if "musl static" in built else []))
    ctx.note("the first-fit free list is walked on every allocation, so its cost grows "
             "with the number of free blocks")
    for live, ratio in goals:
        ctx.goal(f"malloc/free with {live:,} live, tinsel / musl static",
                 benchlib.within(ratio, 2))
