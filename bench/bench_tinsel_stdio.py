"""The tinsel runtime's streams and formatter (x86_64 image) against musl
(musl-gcc -static), dietlibc (diet gcc) and glibc static: snprintf of one
mixed format, fprintf of it to /dev/null, 100 MB through fwrite in 32-byte
records, and the stripped size of a hello program that uses printf.

Every contender is built here from the same sources in bench/tinsel/ with
-O2 and stripped, and every figure is the fastest of several fresh
processes; a C library whose compiler is missing is left out.
"""

import os
import shutil
import subprocess

import benchlib

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tinsel")
CALLS = 1_000_000
MEGABYTES = 100
RECORD = 32
ROUNDS = 5


def toolchains(ctx):
    tinsel_cc = os.path.join(ctx.build_dir, "tinsel", "bin", "tinsel-cc")
    chains = [("tinsel", [tinsel_cc]), ("musl static", ["musl-gcc", "-static"]),
              ("dietlibc", ["diet", "gcc"]), ("glibc static", ["gcc", "-static"])]
    return [(name, cmd) for name, cmd in chains if shutil.which(cmd[0]) or os.path.exists(cmd[0])]


def build(cmd, source, out):
    subprocess.run(cmd + ["-O2", "-s", "-o", out, source], check=True, capture_output=True)
    return out


def fastest_of(ctx, built, work, rounds):
    """Runs each (title, arguments, unit) of work with every built program
    (C library name -> program printing tenths of a nanosecond per unit),
    rounds fresh processes each, prints a table per title and answers
    {title: {C library: fastest ns}}."""
    results = {}
    for title, args, unit in work:
        best = {}
        for _ in range(rounds):
            for name, prog in built.items():
                ns = int(benchlib.run_program([prog] + args)) / 10
                best[name] = min(best.get(name, ns), ns)
        ours = best["tinsel"]
        ctx.heading(f"tinsel: {title} ({unit}, fastest of {rounds} processes)")
        ctx.table([[name, f"{ns:,.1f} ns", f"{ns / ours:.2f}x" if ours else "-"]
                   for name, ns in best.items()], ["C library", unit, "vs tinsel"])
        results[title] = best
    return results


def run(ctx):
    tmp = ctx.tmpdir("tinsel-stdio")
    built = {}
    for name, cmd in toolchains(ctx):
        slug = name.replace(" ", "-")
        built[name] = (build(cmd, os.path.join(HERE, "stdiobench.c"),
                             os.path.join(tmp, f"stdio-{slug}")),
                       build(cmd, os.path.join(HERE, "hello_printf.c"),
                             os.path.join(tmp, f"hello-printf-{slug}")))

    work = [("snprintf", ["snprintf", str(CALLS)], "per call"),
            ("fprintf to /dev/null", ["fprintf", str(CALLS)], "per call"),
            (f"fwrite, {MEGABYTES} MB in {RECORD}-byte records", ["fwrite", str(MEGABYTES),
                                                                  str(RECORD)], "per record")]
    results = {}
    for title, args, unit in work:
        ctx.heading(f"tinsel: {title} ({unit}, fastest of {ROUNDS} processes)")
        best = {}
        for _ in range(ROUNDS):
            for name, (prog, _) in built.items():
                ns = int(benchlib.run_program([prog] + args)) / 10
                best[name] = min(best.get(name, ns), ns)
        ours = best["tinsel"]
        ctx.table([[name, f"{ns:.1f} ns", f"{ns / ours:.2f}x" if ours else "-"]
                   for name, ns in best.items()], ["C library", unit, "vs tinsel"])
        results[args[0]] = best

    ctx.heading("tinsel: goals")
    snp = results["snprintf"]
    if "dietlibc" in snp:
        ratio = snp["tinsel"] / snp["dietlibc"]
        ctx.goal("snprintf, tinsel / dietlibc", benchlib.within(ratio, 1.0))
    for kind in ("fprintf", "fwrite"):
        per = results[kind]
        if "glibc static" in per:
            ratio = per["tinsel"] / per["glibc static"]
            ctx.goal(f"{kind}, tinsel / glibc static", benchlib.within(ratio, 1.5))
    sizes = {name: os.path.getsize(hello) for name, (_, hello) in built.items()}
    ctx.table([[name, f"{size:,} B"] for name, size in sizes.items()],
              ["hello with printf", "stripped size"])
    smallest = min(sizes, key=sizes.get)
    ctx.goal("smallest hello with printf", (f"{smallest} ({sizes[smallest]:,} B)", "tinsel",
                                            sizes["tinsel"] <= min(sizes.values())))
    image = os.path.join(ctx.build_dir, "tinsel", "x86_64", "tinsel")
    ctx.note(f"(every tinsel program maps the image, {os.path.getsize(image):,} B on disk, "
             "zlib included)")
