"""apt_pkg.version_compare against libapt-pkg called from C++ and against
the pure-Python comparison of python3-debian, on two sets of version
pairs: one drawn from this machine's dpkg status file (a few hundred
distinct versions, which the C++ loop keeps in its caches) and one drawn
from every distinct version in the machine's package lists (tens of
thousands).

All three contenders read the same pairs file and compare every pair:
- C++: _system->VS->DoCmpVersion over the pairs, in its own program;
- ours: apt_pkg.version_compare in a Python for loop, and driven from C
  by map();
- pure Python: debian.debian_support.version_compare in a for loop, on
  the leading pairs only, in a child interpreter in which no apt_pkg can
  be imported, so that it stays pure Python.
"""

import collections
import glob
import json
import operator
import os
import random
import sys

import benchlib

STATUS_FILE = "/var/lib/dpkg/status"
PACKAGE_LISTS = "/var/lib/apt/lists/*_Packages*"
GOAL_RATIO = 3.0
PAIR_COUNT = 1_000_000
SEED = 20240601
# The pure-Python comparison is some hundreds of times slower: it is timed
# on this many leading pairs and reported per comparison.
PURE_PYTHON_PAIRS = 20_000
SIGN_CHECK_PAIRS = 2_000
REPEATS = 7
CXX_REPEATS = 10
LOOP_FLOOR = ("the for loop's unpacking and call (the operator.is_ reference line) cost "
              "about as much as the C++ comparison itself")


def read_versions(path):
    """The Version: fields of a dpkg status file, in file order."""
    versions = []
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        for line in f:
            if line.startswith("Version:"):
                versions.append(line[len("Version:"):].strip())
    return versions


def read_list_versions(apt_pkg):
    """Every distinct Version of the machine's package lists, sorted."""
    versions = set()
    for path in glob.glob(PACKAGE_LISTS):
        for section in apt_pkg.TagFile(path):
            version = section.find("Version")
            if version:
                versions.add(version)
    return sorted(versions)


def write_pairs(path, versions, count, seed):
    rng = random.Random(seed)
    with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
        for _ in range(count):
            f.write(f"{rng.choice(versions)}\t{rng.choice(versions)}\n")


def read_pairs(path):
    pairs = []
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        for line in f:
            a, b = line.rstrip("\n").split("\t")
            pairs.append((a, b))
    return pairs


def user_loop(pairs, vc):
    # The way a caller's own code would compare many pairs.
    for a, b in pairs:
        vc(a, b)


def empty_loop(pairs):
    # The same loop without the call: what user_loop costs in the
    # interpreter alone, whatever the function called.
    for a, b in pairs:
        pass


def signs(vc, pairs):
    return "".join("-0+"[benchlib.sign(vc(a, b)) + 1] for a, b in pairs)


def pure_python_child(build_dir, pairs_file, count, sign_count):
    """Time python3-debian's version_compare on the first count pairs; print
    the result as JSON. Runs in its own interpreter."""
    benchlib.import_built_apt_pkg(build_dir)
    # Blocks every apt_pkg, so that debian_support falls back to its own
    # comparison written in Python.
    sys.modules["apt_pkg"] = None
    from debian import debian_support
    if debian_support._have_apt_pkg or not issubclass(debian_support.Version,
                                                      debian_support.NativeVersion):
        sys.exit("debian.debian_support did not fall back to its pure-Python comparison")
    vc = debian_support.version_compare
    pairs = read_pairs(pairs_file)[:count]
    ns = benchlib.best_ns(lambda: user_loop(pairs, vc), 2)
    json.dump({"pairs": len(pairs), "ns_total": ns,
               "signs": signs(vc, pairs[:sign_count])}, sys.stdout)


def run(ctx):
    apt_pkg = ctx.apt_pkg
    apt_pkg.init()
    versions = read_versions(STATUS_FILE)
    if not versions:
        sys.exit(f"no Version: fields in {STATUS_FILE}")
    pools = [(f"the {len(versions):,} Version: fields ({len(set(versions)):,} distinct) of "
              f"{STATUS_FILE}", "status file", versions)]
    list_versions = read_list_versions(apt_pkg)
    if list_versions:
        pools.append((f"the {len(list_versions):,} distinct versions of {PACKAGE_LISTS}",
                      "package lists", list_versions))
    else:
        ctx.note(f"no package lists match {PACKAGE_LISTS}: only the status file's versions")
    for description, name, pool in pools:
        measure(ctx, description, name, pool)


def measure(ctx, description, name, versions):
    apt_pkg = ctx.apt_pkg
    vc = apt_pkg.version_compare
    cxx_program = ctx.program("bench_version_compare")
    tmp = ctx.tmpdir("version_compare")
    pairs_file = os.path.join(tmp, "pairs.tsv")
    write_pairs(pairs_file, versions, PAIR_COUNT, SEED)
    pairs = read_pairs(pairs_file)
    A = [a for a, _ in pairs]
    B = [b for _, b in pairs]
    n = len(pairs)

    ctx.heading(f"version_compare: versions of the {name}")
    ctx.note(f"{n:,} pairs drawn (random.Random({SEED})) from {description}")

    # C++ straight over libapt-pkg.
    cxx_signs_file = os.path.join(tmp, "cxx-signs")
    out = benchlib.run_program([cxx_program, pairs_file, str(CXX_REPEATS),
                                str(SIGN_CHECK_PAIRS), cxx_signs_file])
    cxx = dict(line.split(" ", 1) for line in out.splitlines())
    if int(cxx["pairs"]) != n:
        sys.exit(f"C++ loop read {cxx['pairs']} pairs, expected {n}")
    cxx_ns = float(cxx["ns_per_compare"])
    with open(cxx_signs_file, encoding="ascii") as f:
        cxx_signs = f.read()

    # Our module, in a caller's loop and in a loop that stays in C.
    # With two references: the bare loop, and the loop calling a builtin
    # that takes two arguments through the fast calling convention and does
    # next to nothing, i.e. the least a call can cost.
    loop_ns, map_ns, empty_ns, call_ns = (ns / n for ns in benchlib.best_ns_interleaved([
        lambda: user_loop(pairs, vc),
        lambda: collections.deque(map(vc, A, B), maxlen=0),
        lambda: empty_loop(pairs),
        lambda: user_loop(pairs, operator.is_),
    ], REPEATS))
    checksum = sum(map(vc, A, B))
    our_signs = signs(vc, pairs[:SIGN_CHECK_PAIRS])

    # python3-debian's pure-Python comparison, in a child interpreter.
    pure = json.loads(benchlib.run_program([
        benchlib.PYTHON, "-B", os.path.abspath(__file__), "--pure-python",
        ctx.build_dir, pairs_file, str(PURE_PYTHON_PAIRS), str(SIGN_CHECK_PAIRS)]))
    pure_ns = pure["ns_total"] / pure["pairs"]
    pure_signs = pure["signs"]

    ctx.table([
        ["C++ loop: _system->VS->DoCmpVersion", f"{cxx_ns:.1f}", f"{n:,}"],
        ["apt_pkg.version_compare, for a, b in pairs: vc(a, b)", f"{loop_ns:.1f}", f"{n:,}"],
        ["apt_pkg.version_compare, deque(map(vc, A, B), maxlen=0)", f"{map_ns:.1f}", f"{n:,}"],
        ["debian.debian_support.version_compare (pure Python), for loop",
         f"{pure_ns:.1f}", f"first {pure['pairs']:,}"],
        ["(reference: for a, b in pairs: pass)", f"{empty_ns:.1f}", f"{n:,}"],
        ["(reference: for a, b in pairs: operator.is_(a, b))", f"{call_ns:.1f}", f"{n:,}"],
    ], ["contender", "ns/compare", "pairs timed"])
    ctx.note(f"pure Python timed on the first {pure['pairs']:,} pairs only and scaled "
             "per comparison; the others on all pairs, fastest of "
             f"{REPEATS} runs (C++: {CXX_REPEATS})")

    ctx.note("ratios:")
    ctx.table([
        ["ours (for loop) / C++ loop", f"{loop_ns / cxx_ns:.2f}x"],
        ["ours (map) / C++ loop", f"{map_ns / cxx_ns:.2f}x"],
        ["pure Python / ours (for loop)", f"{pure_ns / loop_ns:.0f}x"],
        ["pure Python / ours (map)", f"{pure_ns / map_ns:.0f}x"],
    ], ["", "ratio"])

    sample = min(SIGN_CHECK_PAIRS, len(our_signs), len(cxx_signs), len(pure_signs))
    mismatches = [i for i in range(sample)
                  if not our_signs[i] == cxx_signs[i] == pure_signs[i]]
    ctx.note(f"sign check on the first {sample:,} pairs: {len(mismatches)} mismatches "
             "(ours, C++, pure Python)")
    for i in mismatches[:5]:
        a, b = pairs[i]
        ctx.note(f"  {a!r} vs {b!r}: ours {our_signs[i]}, C++ {cxx_signs[i]}, "
                 f"pure Python {pure_signs[i]}")
    same = "equal" if checksum == int(cxx["checksum"]) else "DIFFERENT"
    ctx.note(f"sum of results over all pairs: ours {checksum}, C++ {cxx['checksum']} ({same})")
    ctx.goal(f"{name}: ours (for loop) / C++ loop", benchlib.within(loop_ns / cxx_ns, GOAL_RATIO),
             floor=LOOP_FLOOR)
    ctx.goal(f"{name}: ours (map) / C++ loop", benchlib.within(map_ns / cxx_ns, GOAL_RATIO))


if __name__ == "__main__":
    if len(sys.argv) == 6 and sys.argv[1] == "--pure-python":
        pure_python_child(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
    else:
        sys.exit(f"run the benchmarks with: {benchlib.PYTHON} bench/run.py --build-dir BUILD_DIR")
