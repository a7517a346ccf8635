"""The tinsel runtime (x86_64 image) against musl (musl-gcc -static),
dietlibc (diet gcc), glibc static and glibc dynamic: the stripped size of
a hello program, the cost of starting it (fork + exec + wait), and
malloc/free pairs with 100 to 100,000 live blocks.

Every program is built here from the same sources in bench/tinsel/ with
-O2 and stripped; a C library whose compiler is missing is left out.

In the malloc runs every contender runs the same program in a fresh
process of its own: it allocates the live blocks, then frees a random one
and allocates a new one of random size, writing a byte in every 4 KiB of
each new block and its last byte; only the pairs are timed.  Sizes are 16 B
to 4 KiB, or in the second run one in 32 is from 4 KiB to 256 KiB.  Peak
memory is the program's own high-water mark of resident memory
(allocation of the live blocks included; glibc dynamic's includes the
pages of its shared C library).
"""

import os
import shutil
import subprocess

import benchlib

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tinsel")
SPAWNS = 2000
LIVE = (100, 1_000, 10_000, 100_000)
# (name, extra arguments, pairs per run): fewer pairs with large blocks,
# whose pages dominate the time.
MALLOC_RUNS = (("16 B-4 KiB", [], 2_000_000), ("up to 256 KiB", ["256"], 200_000))
ROUNDS = 5
MALLOC_ROUNDS = 3
TIME_GOAL = 2.0
MEMORY_GOAL = 1.5


def toolchains(ctx):
    tinsel_cc = os.path.join(ctx.build_dir, "tinsel", "bin", "tinsel-cc")
    chains = [("tinsel", [tinsel_cc]), ("musl static", ["musl-gcc", "-static"]),
              ("dietlibc", ["diet", "gcc"]), ("glibc static", ["gcc", "-static"]),
              ("glibc dynamic", ["gcc"])]
    return [(name, cmd) for name, cmd in chains if shutil.which(cmd[0]) or os.path.exists(cmd[0])]


def build(cmd, source, out):
    subprocess.run(cmd + ["-O2", "-s", "-o", out, source], check=True, capture_output=True)
    return out


def goal_line(what, ratio, goal):
    return f"{what}: {ratio:.2f}x (goal: at most {goal:.1f}x): {'met' if ratio <= goal else 'missed'}"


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
        ctx.note(f"tinsel / musl static: {ours / times['musl static']:.2f}x (goal: at most 1.0x)")

    for label, extra, pairs in MALLOC_RUNS:
        ctx.heading(f"tinsel: malloc/free pairs, {label} ({pairs:,} pairs per run, "
                    f"fastest of {MALLOC_ROUNDS}; peak memory)")
        rows, goals = [], []
        for live in LIVE:
            per, peak = {}, {}
            for _ in range(MALLOC_ROUNDS):
                for name, (_, prog) in built.items():
                    ns, kib = map(int, benchlib.run_program([prog, str(live), str(pairs)]
                                                            + extra).split())
                    per[name] = min(per.get(name, ns), ns)
                    peak[name] = min(peak.get(name, kib), kib)
            rows.append([f"{live:,} live"] + [f"{per[n]} ns {peak[n] / 1024:.1f} MiB" for n in built])
            if "musl static" in per:
                goals.append(goal_line(f"tinsel / musl static, {live:,} live, time",
                                       per["tinsel"] / per["musl static"], TIME_GOAL))
                goals.append(goal_line(f"tinsel / musl static, {live:,} live, peak memory",
                                       peak["tinsel"] / peak["musl static"], MEMORY_GOAL))
        ctx.table(rows, ["blocks"] + list(built))
        for line in goals:
            ctx.note(line)
