"""apt_pkg.DepCache and apt_pkg.ProblemResolver against libapt-pkg called
from C++: in a large synthetic package world (bench/depworld.py), mark
every upgradable package, or every installable one, for installation in
one action group, then resolve.

Two scenarios:
  upgradable   every installed package with a newer candidate
  installable  every package not installed that has a candidate (these
               conflict with each other here and there, so the resolver
               has work to do)

Both contenders open the same world (same APT_CONFIG), each in its own
process, walk every package in cache order, ask the same question of each
and mark the chosen ones with auto-install on, as a user would; then they
resolve. Each repeat starts from the state as read (DepCache.init(),
untimed). The dependency cache's counters after marking and after
resolving must agree between the two, else they did different work.

The times are short (tens of milliseconds) and swing with the load of a
shared machine, so the instructions both execute are also counted, exactly,
with valgrind. `bench_depcache.py --check-apt-get BUILD_DIR` checks the
outcome against apt-get -s in the same world (slow: apt-get orders the
whole change).
"""

import gc
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import benchlib
import depworld

SCENARIOS = ("upgradable", "installable")
REPEATS = 5
# The two contenders run in turn this many times per scenario; the fastest
# of all runs counts, so that a busy spell of the machine hits both alike.
ROUNDS = 10
COUNTERS = ("install", "delete", "keep", "broken")


def mark_upgradable(apt_pkg, cache, depcache):
    marked = 0
    with apt_pkg.ActionGroup(depcache):
        for pkg in cache.packages:
            if pkg.current_ver is not None and depcache.is_upgradable(pkg):
                depcache.mark_install(pkg)
                marked += 1
    return marked


def mark_installable(apt_pkg, cache, depcache):
    marked = 0
    with apt_pkg.ActionGroup(depcache):
        for pkg in cache.packages:
            if pkg.current_ver is None and depcache.get_candidate_ver(pkg) is not None:
                depcache.mark_install(pkg)
                marked += 1
    return marked


def resolve(apt_pkg, depcache):
    """Resolve as the C++ loop does; a resolver that gives up raises
    apt_pkg.Error, which counts as not resolved."""
    try:
        return apt_pkg.ProblemResolver(depcache).resolve(True)
    except apt_pkg.Error:
        return False


def counters(depcache):
    return [depcache.inst_count, depcache.del_count, depcache.keep_count,
            depcache.broken_count]


def boundary(apt_pkg):
    """A call into the library that marking and resolving never make, at the
    boundaries of the two steps, as the C++ loop makes it:
    count_instructions has valgrind dump its counts there."""
    apt_pkg.upstream_version("1")


def python_child(build_dir, scenario, repeats):
    """Time both steps with our module in the world of APT_CONFIG; print
    the result as JSON with the keys of the C++ program."""
    apt_pkg = benchlib.import_built_apt_pkg(build_dir)
    apt_pkg.init()
    cache = apt_pkg.Cache(None)
    depcache = apt_pkg.DepCache(cache)
    mark = mark_upgradable if scenario == "upgradable" else mark_installable
    best = None
    gc.disable()
    for _ in range(repeats):
        depcache.init()
        boundary(apt_pkg)
        start = time.perf_counter_ns()
        marked = mark(apt_pkg, cache, depcache)
        mark_ns = time.perf_counter_ns() - start
        boundary(apt_pkg)
        after_mark = counters(depcache)
        start = time.perf_counter_ns()
        resolved = resolve(apt_pkg, depcache)
        resolve_ns = time.perf_counter_ns() - start
        boundary(apt_pkg)
        run = dict(packages=cache.package_count, versions=cache.version_count,
                   marked=marked, resolved=int(bool(resolved)),
                   **{f"mark_{k}": v for k, v in zip(COUNTERS, after_mark)},
                   **dict(zip(COUNTERS, counters(depcache))))
        if best is None:
            best = dict(run, mark_ns=mark_ns, resolve_ns=resolve_ns)
        elif run != {k: best[k] for k in run}:
            sys.exit("a repeat ended in other counters than the first")
        best["mark_ns"] = min(best["mark_ns"], mark_ns)
        best["resolve_ns"] = min(best["resolve_ns"], resolve_ns)
    json.dump(best, sys.stdout)


def apt_get_counts(output):
    """(install, delete) from apt-get's summary line "N upgraded, N newly
    installed, N to remove and N not upgraded."."""
    for line in output.splitlines():
        words = line.split()
        if "upgraded," in words and "newly" in words:
            upgraded, new, remove = (int(words[i]) for i in (0, 2, 5))
            return upgraded + new, remove
    sys.exit(f"no summary in apt-get's output:\n{output}")


def check_apt_get(build_dir):
    """Compare what our run leaves marked with what apt-get -s makes of it in
    the same world: for upgradable, apt-get is asked for the same packages
    (it marks and resolves as we do); for installable, whose request holds
    conflicting packages that apt-get would refuse, it is asked for the
    outcome (every package we install, and every one we remove), which it
    must accept as it stands. Slow (apt-get orders the whole change), so not
    part of the benchmark run:

        /usr/bin/python3 bench/bench_depcache.py --check-apt-get BUILD_DIR
    """
    apt_pkg = benchlib.import_built_apt_pkg(build_dir)
    with tempfile.TemporaryDirectory(prefix="quillon-depcache-") as tmp:
        world = depworld.build(tmp)
        world.apt.activate()
        apt_pkg.init()
        cache = apt_pkg.Cache(None)
        depcache = apt_pkg.DepCache(cache)
        for scenario, mark in (("upgradable", mark_upgradable),
                               ("installable", mark_installable)):
            depcache.init()
            if scenario == "upgradable":
                request = [p.get_fullname() for p in cache.packages
                           if p.current_ver is not None and depcache.is_upgradable(p)]
            mark(apt_pkg, cache, depcache)
            if not resolve(apt_pkg, depcache):
                sys.exit(f"{scenario}: not resolved")
            ours = (depcache.inst_count, depcache.del_count)
            if scenario == "installable":
                request = [p.get_fullname() for p in cache.packages
                           if depcache.marked_install(p) or depcache.marked_upgrade(p)]
                request += [p.get_fullname() + "-" for p in cache.packages
                            if depcache.marked_delete(p) and p.current_ver is not None]
            theirs = apt_get_counts(world.apt.tool("apt-get", "-s", "-q", "install", *request))
            print(f"{scenario}: install, delete: apt_pkg {ours}, apt-get -s {theirs}"
                  f" ({len(request):,} packages asked for)")
            if ours != theirs:
                sys.exit(f"{scenario}: apt-get does otherwise")


def count_instructions(ctx, env, scenario):
    """Instructions of marking and of resolving for each contender,
    counted exactly by valgrind's callgrind tool: ((C++ mark, resolve),
    (ours mark, resolve)). Each runs two repeats and calls boundary()
    before marking, after marking and after resolving, where valgrind
    dumps its counts; dumps 5 and 6 (from 1: up to the first boundary,
    then per repeat marking, resolving and the time up to the next
    marking) are the second repeat's marking and resolving."""
    results = []
    for name, argv in (("cxx", [ctx.program("bench_depcache"), scenario, "2"]),
                       ("python", [benchlib.PYTHON, "-B", os.path.abspath(__file__), "--python",
                                   ctx.build_dir, scenario, "2"])):
        out = os.path.join(ctx.tmpdir(f"callgrind-{name}-{scenario}"), "callgrind.out")
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                        "--dump-before=*UpstreamVersion*", *argv],
                       check=True, env=dict(env, PYTHONHASHSEED="0"), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        results.append(tuple(benchlib.callgrind_summary(f"{out}.{n}") for n in (5, 6)))
    return results


def work(run):
    """What a run did, apart from its times."""
    return {k: int(v) for k, v in run.items() if not k.endswith("_ns")}


def measure(ctx, env, scenario):
    """The work and fastest times of each contender over ROUNDS rounds, and
    per step the median over the rounds of the ratio ours / C++ within a
    round (the two run back to back, so both meet the same spell of the
    machine)."""
    program = ctx.program("bench_depcache")
    cxx_runs, our_runs = [], []
    for r in range(ROUNDS):
        def cxx():
            out = benchlib.run_program([program, scenario, str(REPEATS)], env=env)
            cxx_runs.append({k: float(v) for k, v in (l.split(" ", 1) for l in out.splitlines())})

        def ours():
            our_runs.append(json.loads(benchlib.run_program(
                [benchlib.PYTHON, "-B", os.path.abspath(__file__), "--python", ctx.build_dir,
                 scenario, str(REPEATS)], env=env)))
        # Who goes first alternates, so that neither always meets a cache
        # the other has just warmed or a machine it has just made busy.
        for contender in ((cxx, ours) if r % 2 == 0 else (ours, cxx)):
            contender()
    results = []
    for runs in (cxx_runs, our_runs):
        if any(work(r) != work(runs[0]) for r in runs):
            sys.exit(f"{scenario}: the rounds of one contender did different work")
        results.append(dict(work(runs[0]), mark_ns=min(r["mark_ns"] for r in runs),
                            resolve_ns=min(r["resolve_ns"] for r in runs)))
    cxx, ours = results
    if work(cxx) != work(ours):
        sys.exit(f"{scenario}: the contenders did different work:\n"
                 f"  C++    {work(cxx)}\n  Python {work(ours)}")
    median = {step: statistics.median(o[step] / c[step] for o, c in zip(our_runs, cxx_runs))
              for step in ("mark_ns", "resolve_ns")}
    median["total"] = statistics.median(
        (o["mark_ns"] + o["resolve_ns"]) / (c["mark_ns"] + c["resolve_ns"])
        for o, c in zip(our_runs, cxx_runs))
    return cxx, ours, median


def run(ctx):
    ctx.heading("depcache: mark for install and resolve (synthetic world)")
    world = depworld.build(ctx.tmpdir("depcache-world"))
    env = dict(os.environ, **world.apt.env)
    ctx.note(f"world: {len(world.packages):,} packages (the libraries for two architectures), "
             f"{world.installed:,} installed, "
             f"{world.upgradable:,} of them upgradable, {world.not_installed:,} not installed "
             f"(architectures {depworld.ARCH} and {depworld.FOREIGN_ARCH})")
    ctx.note(f"{ROUNDS} rounds of a process per contender, each the fastest of {REPEATS} "
             "runs; the contenders take turns")

    def ms(ns):
        return f"{ns / 1e6:.1f}"

    rows, ratios, goals = [], [], []
    for scenario in SCENARIOS:
        cxx, ours, median = measure(ctx, env, scenario)
        if scenario == SCENARIOS[0]:
            ctx.note(f"cache: {ours['packages']:,} packages, {ours['versions']:,} versions")
        ctx.note(f"{scenario}: {ours['marked']:,} marked; after marking install "
                 f"{ours['mark_install']:,} delete {ours['mark_delete']:,} keep "
                 f"{ours['mark_keep']:,} broken {ours['mark_broken']:,}; after resolving "
                 f"install {ours['install']:,} delete {ours['delete']:,} keep {ours['keep']:,} "
                 f"broken {ours['broken']:,} (both contenders alike)")
        rows += [[f"{scenario}: C++ MarkInstall loop, Resolve", ms(cxx["mark_ns"]),
                  ms(cxx["resolve_ns"])],
                 [f"{scenario}: apt_pkg mark_install loop, resolve", ms(ours["mark_ns"]),
                  ms(ours["resolve_ns"])]]
        total = (ours["mark_ns"] + ours["resolve_ns"]) / (cxx["mark_ns"] + cxx["resolve_ns"])
        for step, key in (("mark", "mark_ns"), ("resolve", "resolve_ns")):
            ratios.append([f"{scenario}: {step}, ours / C++", f"{median[key]:.2f}x",
                           f"{ours[key] / cxx[key]:.2f}x"])
            goals.append((f"{scenario}: {step}, ours / C++ (median of rounds)", median[key]))
        ratios.append([f"{scenario}: mark + resolve, ours / C++", f"{median['total']:.2f}x",
                       f"{total:.2f}x"])
    ctx.table(rows, ["contender", "mark ms", "resolve ms"])
    ctx.note("ratios (per round, as the two ran back to back; and of the fastest runs of "
             "each, which may come from different spells of the machine):")
    ctx.table(ratios, ["", "median of rounds", "fastest"])
    for what, ratio in goals:
        ctx.goal(what, benchlib.within(ratio, 1.1))

    if shutil.which("valgrind") is None:
        ctx.note("no valgrind: instructions not counted")
        return
    ctx.note("instructions executed (valgrind --tool=callgrind), which the load of the "
             "machine does not change:")
    rows = []
    for scenario in SCENARIOS:
        cxx, ours = count_instructions(ctx, env, scenario)
        for i, step in enumerate(("mark", "resolve")):
            rows.append([f"{scenario}: {step}", f"{cxx[i]:,}", f"{ours[i]:,}",
                         f"{ours[i] / cxx[i]:.3f}x"])
    ctx.table(rows, ["", "C++", "apt_pkg", "ours / C++"])


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "--python" and sys.argv[3] in SCENARIOS:
        python_child(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    elif len(sys.argv) == 3 and sys.argv[1] == "--check-apt-get":
        check_apt_get(os.path.abspath(sys.argv[2]))
    else:
        sys.exit(f"run the benchmarks with: {benchlib.PYTHON} bench/run.py --build-dir BUILD_DIR")
