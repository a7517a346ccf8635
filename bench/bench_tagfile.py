"""Iterating an apt_pkg.TagFile, with one field looked up per stanza,
against libapt-pkg's reader called from C++ and against python3-debian's
pure-Python Packages.iter_paragraphs.

The Packages file is this machine's largest package list, decompressed,
repeated until it holds at least MIN_STANZAS stanzas. All contenders read
the same uncompressed file, every stanza, and take the length of one
field's value in each:
- C++ view loop: pkgTagFile::Step, then Find, which points into the
  reader's buffer (nothing copied);
- C++ FindS loop: the same with FindS, which copies the value into a
  string of its own, as a caller that keeps the value does;
- ours: for section in TagFile(path): section.find(FIELD), the value a
  new str (or bytes, with bytes=True), and the same with tf.step();
- pure Python: deb822.Packages.iter_paragraphs on the leading stanzas,
  in a child interpreter in which no apt_pkg can be imported, so that it
  stays pure Python.
The compressed list itself is read too, by the C++ view loop and ours.
"""

import glob
import json
import os
import sys

import benchlib

LISTS = "/var/lib/apt/lists/*_Packages.lz4"
MIN_STANZAS = 50_000
FIELD = "Version"
# The pure-Python parser is some hundred times slower: it is timed on this
# many leading stanzas and reported per stanza.
PURE_PYTHON_STANZAS = 5_000
REPEATS = 7
GOAL_RATIO = 1.3
# Stanzas of the two runs whose instructions are counted.
COUNT_SMALL = 10_000
COUNT_LARGE = 30_000


def make_packages(apt_pkg, path):
    """Write the largest package list, uncompressed and repeated up to
    MIN_STANZAS stanzas, to path; return (stanza count, source list, the
    list's stanza texts)."""
    lists = sorted(glob.glob(LISTS), key=os.path.getsize)
    if not lists:
        sys.exit(f"no package lists match {LISTS}")
    source = lists[-1]
    texts = [str(s) for s in apt_pkg.TagFile(source)]
    if not texts:
        sys.exit(f"{source} holds no stanzas")
    count = 0
    with open(path, "w", encoding="utf-8") as f:
        while count < MIN_STANZAS:
            for text in texts:
                f.write(text)
                f.write("\n")
            count += len(texts)
    return count, source, texts


def iterate(apt_pkg, path):
    total = 0
    for section in apt_pkg.TagFile(path):
        total += len(section.find(FIELD, ""))
    return total


def iterate_bytes(apt_pkg, path):
    total = 0
    for section in apt_pkg.TagFile(path, bytes=True):
        total += len(section.find(FIELD, ""))
    return total


def step(apt_pkg, path):
    total = 0
    tf = apt_pkg.TagFile(path)
    section = tf.section
    while tf.step():
        total += len(section.find(FIELD, ""))
    return total


def iterate_child(build_dir, path):
    """One iteration loop over path in this interpreter, for counting its
    instructions."""
    iterate(benchlib.import_built_apt_pkg(build_dir), path)


def count_instructions(ctx, texts):
    """Instructions per stanza of the C++ FindS loop and of ours, from runs
    over the first COUNT_SMALL and COUNT_LARGE stanzas (so that start-up does not
    count); None without valgrind."""
    tmp = ctx.tmpdir("tagfile-count")
    files = {}
    for n in (COUNT_SMALL, COUNT_LARGE):
        files[n] = os.path.join(tmp, f"Packages-{n}")
        with open(files[n], "w", encoding="utf-8") as f:
            for text in (texts * (n // len(texts) + 1))[:n]:
                f.write(text)
                f.write("\n")
    cxx = benchlib.instructions_per_item(
        lambda n: [ctx.program("bench_tagfile"), files[n], FIELD, "1", "finds"],
        COUNT_SMALL, COUNT_LARGE)
    if cxx is None:
        return None
    ours = benchlib.instructions_per_item(
        lambda n: [benchlib.PYTHON, "-B", os.path.abspath(__file__), "--iterate",
                   ctx.build_dir, files[n]], COUNT_SMALL, COUNT_LARGE)
    return cxx, ours


def pure_python_child(build_dir, path, count):
    """Time python3-debian's parser on the first count stanzas of path;
    print the result as JSON. Runs in its own interpreter."""
    benchlib.import_built_apt_pkg(build_dir)
    # Blocks every apt_pkg, so that deb822 falls back to its own parser.
    sys.modules["apt_pkg"] = None
    from debian import deb822

    def loop():
        total = n = 0
        with open(path, encoding="utf-8") as f:
            for para in deb822.Packages.iter_paragraphs(f, use_apt_pkg=False):
                total += len(para.get(FIELD, ""))
                n += 1
                if n == count:
                    break
        return n, total

    n, total = loop()
    ns = benchlib.best_ns(loop, 2)
    json.dump({"stanzas": n, "ns_total": ns, "checksum": total}, sys.stdout)


def run(ctx):
    apt_pkg = ctx.apt_pkg
    tmp = ctx.tmpdir("tagfile")
    path = os.path.join(tmp, "Packages")
    count, source, texts = make_packages(apt_pkg, path)
    size = os.path.getsize(path)

    ctx.heading("TagFile iteration")
    ctx.note(f"{count:,} stanzas ({size / 1e6:.0f} MB) from {os.path.basename(source)}, "
             f"repeated; field looked up: {FIELD}")

    checksums = {}

    def cxx_loop(file, expected, *mode):
        """One run of the C++ program; ns per stanza as it timed itself."""
        out = benchlib.run_program([ctx.program("bench_tagfile"), file, FIELD, "1", *mode])
        res = dict(line.split(" ", 1) for line in out.splitlines())
        if int(res["stanzas"]) != expected:
            sys.exit(f"C++ loop read {res['stanzas']} stanzas, expected {expected}")
        checksums[(file, mode)] = int(res["checksum"])
        return float(res["ns_per_stanza"])

    def ours(func, file, stanzas):
        return lambda: benchlib.best_ns(lambda: func(apt_pkg, file), 1) / stanzas

    checksum = iterate(apt_pkg, path)
    # The compressed list itself, opened by its extension, as a caller
    # would read it.
    source_count = sum(1 for _ in apt_pkg.TagFile(source))
    # Every contender runs once a round, the C++ loops too, so that a slow
    # spell of this shared machine hits them all alike.
    best = [None] * 7
    for _ in range(REPEATS):
        for i, contender in enumerate([
            lambda: cxx_loop(path, count),
            lambda: cxx_loop(path, count, "finds"),
            ours(iterate, path, count),
            ours(iterate_bytes, path, count),
            ours(step, path, count),
            lambda: cxx_loop(source, source_count),
            ours(iterate, source, source_count),
        ]):
            ns = contender()
            if best[i] is None or ns < best[i]:
                best[i] = ns
    cxx_ns, finds_ns, iter_ns, bytes_ns, step_ns, lz4_cxx_ns, lz4_ns = best
    cxx_checksum = checksums[(path, ())]
    if checksums[(path, ("finds",))] != cxx_checksum:
        sys.exit("the C++ Find and FindS loops took different values")

    pure = json.loads(benchlib.run_program([
        benchlib.PYTHON, "-B", os.path.abspath(__file__), "--pure-python",
        ctx.build_dir, path, str(PURE_PYTHON_STANZAS)]))
    pure_ns = pure["ns_total"] / pure["stanzas"]

    ctx.table([
        ["C++ view loop: pkgTagFile::Step + Find", f"{cxx_ns / 1000:.2f}", f"{count:,}"],
        ["C++ FindS loop: pkgTagFile::Step + FindS", f"{finds_ns / 1000:.2f}", f"{count:,}"],
        ["apt_pkg.TagFile: for s in tf: s.find(FIELD)", f"{iter_ns / 1000:.2f}", f"{count:,}"],
        ["apt_pkg.TagFile(bytes=True): same loop", f"{bytes_ns / 1000:.2f}", f"{count:,}"],
        ["apt_pkg.TagFile: while tf.step(): section.find(FIELD)", f"{step_ns / 1000:.2f}",
         f"{count:,}"],
        ["debian.deb822.Packages.iter_paragraphs (pure Python)", f"{pure_ns / 1000:.2f}",
         f"first {pure['stanzas']:,}"],
        [".lz4 list: C++ view loop", f"{lz4_cxx_ns / 1000:.2f}", f"{source_count:,}"],
        [".lz4 list: apt_pkg.TagFile iteration", f"{lz4_ns / 1000:.2f}", f"{source_count:,}"],
    ], ["contender", "us/stanza", "stanzas timed"])
    ctx.note(f"fastest of {REPEATS} rounds, each contender once a round; pure Python "
             f"timed on the first {pure['stanzas']:,} stanzas only")
    ctx.note("ratios:")
    ctx.table([
        ["ours (iteration) / C++ FindS loop", f"{iter_ns / finds_ns:.2f}x"],
        ["ours (iteration) / C++ view loop", f"{iter_ns / cxx_ns:.2f}x"],
        ["ours (iteration) / C++ view loop, .lz4 list", f"{lz4_ns / lz4_cxx_ns:.2f}x"],
        ["ours (bytes) / C++ FindS loop", f"{bytes_ns / finds_ns:.2f}x"],
        ["ours (step) / C++ FindS loop", f"{step_ns / finds_ns:.2f}x"],
        ["pure Python / ours (iteration)", f"{pure_ns / iter_ns:.0f}x"],
    ], ["", "ratio"])
    same = "equal" if checksum == cxx_checksum else "DIFFERENT"
    ctx.note(f"total length of the {FIELD} values: ours {checksum:,}, "
             f"C++ {cxx_checksum:,} ({same})")
    counts = count_instructions(ctx, texts)
    if counts is not None:
        cxx_count, ours_count = counts
        ctx.note(f"instructions per stanza (callgrind): C++ FindS loop {cxx_count:,.0f}, "
                 f"ours (iteration) {ours_count:,.0f} ({ours_count / cxx_count:.2f}x)")
    ctx.goal("ours (iteration) / C++ FindS loop", benchlib.within(iter_ns / finds_ns, GOAL_RATIO))


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "--pure-python":
        pure_python_child(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    elif len(sys.argv) == 4 and sys.argv[1] == "--iterate":
        iterate_child(sys.argv[2], sys.argv[3])
    else:
        sys.exit(f"run the benchmarks with: {benchlib.PYTHON} bench/run.py --build-dir BUILD_DIR")
