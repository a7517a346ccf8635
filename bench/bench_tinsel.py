"""The tinsel runtime (x86_64 image) against musl (musl-gcc -static),
dietlibc (diet gcc), glibc static and glibc dynamic: the stripped size of
a hello program, the cost of starting it (fork + exec + wait), and
malloc/free pairs with 100, 1,000 and 10,000 live blocks.

Size: every tinsel program maps tinsel's image, so the program, the image
and their sum are given; static programs hold their C library, so their
size is the sum; a dynamically linked glibc program is summed with the
shared objects it maps (libc.so.6 and the dynamic loader).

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
