"""apt_pkg.PackageRecords against libapt-pkg called from C++: looking up
the record of every version of this machine's package cache and reading
two fields of each (filename and short_desc).

Both contenders read the machine's own configuration (no APT_CONFIG), each
in its own process, gather the version-file entries first (the first
entry of each version's file list), put them in file order (the lists
may be compressed, and a backward seek decompresses again from the
start) and time only the loop of lookups and field reads over them.
"""

import json
import os
import sys

import benchlib
from bench_cache import machine_configuration

REPEATS = 5
# The two contenders run in turn this many times; the best of all their
# runs counts.
ROUNDS = 3


def python_child(build_dir, repeats):
    """Time the loop with our module; print the result as JSON."""
    apt_pkg = benchlib.import_built_apt_pkg(build_dir)
    apt_pkg.init()
    cache = apt_pkg.Cache(None)
    entries = [ver.file_list[0] for pkg in cache.packages for ver in pkg.version_list
               if ver.file_list]
    # In file order, as the C++ loop does: reading a compressed list
    # backwards means decompressing it again from its start.
    entries.sort(key=lambda e: (e[0].id, e[1]))
    records = apt_pkg.PackageRecords(cache)
    checksum = 0

    def loop():
        nonlocal checksum
        lookup = records.lookup
        total = 0
        for entry in entries:
            lookup(entry)
            total += len(records.filename) + len(records.short_desc)
        checksum = total

    loop_ns = benchlib.best_ns(loop, repeats)
    json.dump({"loop_ns": loop_ns, "records": len(entries), "checksum": checksum}, sys.stdout)


def run(ctx):
    program = ctx.program("bench_records_loop")
    ctx.heading("package records: lookup and two fields per version (this machine's cache)")

    cxx_runs, our_runs = [], []
    with machine_configuration():
        for _ in range(ROUNDS):
            out = benchlib.run_program([program, str(REPEATS)])
            cxx_runs.append({k: float(v) for k, v in (l.split(" ", 1) for l in out.splitlines())})
            our_runs.append(json.loads(benchlib.run_program(
                [benchlib.PYTHON, "-B", os.path.abspath(__file__), "--python", ctx.build_dir,
                 str(REPEATS)])))
    cxx = min(cxx_runs, key=lambda r: r["loop_ns"])
    ours = min(our_runs, key=lambda r: r["loop_ns"])
    if int(cxx["records"]) != ours["records"] or int(cxx["checksum"]) != ours["checksum"]:
        sys.exit(f"the loops differ: C++ read {int(cxx['records'])} records "
                 f"(checksum {int(cxx['checksum'])}), Python {ours['records']} "
                 f"(checksum {ours['checksum']})")
    n = ours["records"]
    ctx.note(f"looked up {n:,} records; fastest of {ROUNDS} x {REPEATS} runs each, "
             "the contenders taking turns")
    ctx.table([
        ["C++: pkgRecords::Lookup, FileName, ShortDesc", f"{cxx['loop_ns'] / 1e6:.1f}",
         f"{cxx['loop_ns'] / n:.0f}"],
        ["apt_pkg: lookup, filename, short_desc", f"{ours['loop_ns'] / 1e6:.1f}",
         f"{ours['loop_ns'] / n:.0f}"],
    ], ["contender", "loop ms", "ns per record"])
    ctx.goal("records loop, ours / C++",
             benchlib.within(ours["loop_ns"] / cxx["loop_ns"], 1.5))


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--python":
        python_child(sys.argv[2], int(sys.argv[3]))
    else:
        sys.exit(f"run the benchmarks with: {benchlib.PYTHON} bench/run.py --build-dir BUILD_DIR")
