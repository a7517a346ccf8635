"""The tinsel runtime (x86_64 image) against musl (musl-gcc -static),
dietlibc (diet gcc), glibc static and glibc dynamic: the stripped size of
a hello program, the cost of starting it (fork + exec + wait), and
malloc/free pairs with 100 to 100,000 live blocks.

Size: every tinsel program maps tinsel's image, so the program, the image
and their sum are given; static programs hold their C library, so their
size is the sum; a dynamically linked glibc program is summed with the
shared objects it maps (libc.so.6 and the dynamic loader).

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


def shared_libraries(program):
    """The shared objects a dynamically linked program maps at start (the
    dynamic loader included), as the dynamic loader lists them."""
    out = subprocess.run(["ldd", program], check=True, capture_output=True, text=True).stdout
    paths = []
    for line in out.splitlines():
        words = line.split()
        path = words[2] if len(words) > 2 and words[1] == "=>" else words[0]
        if os.path.isabs(path) and os.path.exists(path):
            paths.append(os.path.realpath(path))
    return paths


def run(ctx):
    tmp = ctx.tmpdir("tinsel")
    chains = toolchains(ctx)
    built = {}
    for name, cmd in chains:
        slug = name.replace(" ", "-")
        built[name] = (build(cmd, os.path.join(HERE, "hello.c"), os.path.join(tmp, f"hello-{slug}")),
                       build(cmd, os.path.join(HERE, "mallocbench.c"),
                             os.path.join(tmp, f"malloc-{slug}")))

    ctx.heading("tinsel: stripped size of a hello program and what it maps")
    image = os.path.join(ctx.build_dir, "tinsel", "x86_64", "tinsel")
    # What each program needs on disk to run: tinsel's programs map its
    # image; a dynamically linked glibc program maps libc.so.6 through
    # the dynamic loader; static programs carry their C library inside.
    needs = {"tinsel": [image]}
    if "glibc dynamic" in built:
        needs["glibc dynamic"] = shared_libraries(built["glibc dynamic"][0])
    sums = {name: os.path.getsize(h) + sum(map(os.path.getsize, needs.get(name, [])))
            for name, (h, _) in built.items()}
    base = sums["tinsel"]
    ctx.table([[name, f"{os.path.getsize(h):,} B",
                f"{sum(map(os.path.getsize, needs.get(name, []))):,} B" if name in needs else "-",
                f"{sums[name]:,} B", f"{sums[name] / base:.2f}x"]
               for name, (h, _) in built.items()],
              ["C library", "program", "C library mapped", "sum", "sum vs tinsel"])
    for name, paths in needs.items():
        ctx.note(f"{name} maps: " + ", ".join(f"{os.path.realpath(p)} "
                                              f"({os.path.getsize(p):,} B)" for p in paths))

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
                goals.append((f"malloc/free, {label}, {live:,} live, tinsel / musl static, time",
                              per["tinsel"] / per["musl static"], TIME_GOAL))
                goals.append((f"malloc/free, {label}, {live:,} live, tinsel / musl static, "
                              "peak memory", peak["tinsel"] / peak["musl static"], MEMORY_GOAL))
        ctx.table(rows, ["blocks"] + list(built))
        for what, ratio, limit in goals:
            ctx.goal(what, benchlib.within(ratio, limit))
