"""apt_pkg.Cache against libapt-pkg called from C++: opening this machine's
package cache, and walking every package, its versions and their
dependency lists.

Both contenders read the machine's own configuration (no APT_CONFIG), each
in its own process, and neither writes anything: the cache is built in
memory when no cache file is configured, else the configured one is read.
"""

import contextlib
import json
import os
import sys

import benchlib

REPEATS = 5
# The two contenders run in turn this many times and the best of all their
# runs counts, so that a busy spell of the machine does not hit only one.
ROUNDS = 3


@contextlib.contextmanager
def machine_configuration():
    """Children started inside see no APT_CONFIG: the machine's own
    configuration, not the throwaway one of bench/run.py."""
    saved = os.environ.pop("APT_CONFIG", None)
    try:
        yield
    finally:
        if saved is not None:
            os.environ["APT_CONFIG"] = saved


def walk(cache):
    """Every package, its version list and each version's dependency dict,
    down to each Dependency object of each or-group."""
    packages = versions = dependencies = groups = 0
    for pkg in cache.packages:
        packages += 1
        for ver in pkg.version_list:
            versions += 1
            for or_groups in ver.depends_list.values():
                for group in or_groups:
                    groups += 1
                    dependencies += len(group)
    return {"packages": packages, "versions": versions, "dependencies": dependencies,
            "or_groups": groups}


def python_child(build_dir, repeats):
    """Time opening and walking with our module; print the result as JSON.
    Runs in its own interpreter under the machine's configuration."""
    apt_pkg = benchlib.import_built_apt_pkg(build_dir)
    apt_pkg.init()
    holder = []

    def open_cache():
        holder.append(apt_pkg.Cache(None))

    def timed_open():
        holder.clear()  # the previous cache goes outside the timing
        return benchlib.best_ns(open_cache, 1)

    open_ns = min(timed_open() for _ in range(repeats))
    cache = holder[-1]
    counts = walk(cache)  # warm-up, as the C++ loop does
    walk_ns = benchlib.best_ns(lambda: walk(cache), repeats)
    json.dump(dict(counts, open_ns=open_ns, walk_ns=walk_ns), sys.stdout)


def run(ctx):
    program = ctx.program("bench_cache_walk")
    ctx.heading("cache open and walk (this machine's package cache)")

    cxx_runs, our_runs = [], []
    with machine_configuration():
        for _ in range(ROUNDS):
            out = benchlib.run_program([program, str(REPEATS)])
            cxx_runs.append({k: float(v) for k, v in (l.split(" ", 1) for l in out.splitlines())})
            our_runs.append(json.loads(benchlib.run_program(
                [benchlib.PYTHON, "-B", os.path.abspath(__file__), "--python", ctx.build_dir,
                 str(REPEATS)])))
    cxx, ours = dict(cxx_runs[0]), dict(our_runs[0])
    for key in ("open_ns", "walk_ns"):
        cxx[key] = min(r[key] for r in cxx_runs)
        ours[key] = min(r[key] for r in our_runs)

    for key in ("packages", "versions", "dependencies", "or_groups"):
        if int(cxx[key]) != ours[key]:
            sys.exit(f"the walks differ: C++ saw {int(cxx[key])} {key}, Python {ours[key]}")
    ctx.note(f"walked {ours['packages']:,} packages, {ours['versions']:,} versions, "
             f"{ours['dependencies']:,} dependencies in {ours['or_groups']:,} or-groups; "
             f"fastest of {ROUNDS} x {REPEATS} runs each, the contenders taking turns")

    def ms(ns):
        return f"{ns / 1e6:.1f}"

    total_cxx = cxx["open_ns"] + cxx["walk_ns"]
    total_ours = ours["open_ns"] + ours["walk_ns"]
    ctx.table([
        ["C++: pkgCacheFile::Open + pkgApplyStatus", ms(cxx["open_ns"]), ""],
        ["apt_pkg.Cache(None)", ms(ours["open_ns"]), ""],
        ["C++: packages, versions, GlobOr over dependencies", "", ms(cxx["walk_ns"])],
        ["apt_pkg: packages, version_list, depends_list", "", ms(ours["walk_ns"])],
    ], ["contender", "open ms", "walk ms"])
    ctx.note("ratios:")
    ctx.table([
        ["open: ours / C++", f"{ours['open_ns'] / cxx['open_ns']:.2f}x", ""],
        ["walk: ours / C++", f"{ours['walk_ns'] / cxx['walk_ns']:.2f}x", ""],
        ["open + walk: ours / C++", f"{total_ours / total_cxx:.2f}x", ""],
        ["walk per dependency: ours, C++ (ns)",
         f"{ours['walk_ns'] / ours['dependencies']:.1f}, "
         f"{cxx['walk_ns'] / ours['dependencies']:.1f}", ""],
    ], ["", "ratio", ""])
    ctx.goal("open, ours / C++", benchlib.within(ours['open_ns'] / cxx['open_ns'], 1.2))
    ctx.goal("walk, ours / C++", benchlib.within(ours['walk_ns'] / cxx['walk_ns'], 1.5))


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--python":
        python_child(sys.argv[2], int(sys.argv[3]))
    else:
        sys.exit(f"run the benchmarks with: {benchlib.PYTHON} bench/run.py --build-dir BUILD_DIR")
