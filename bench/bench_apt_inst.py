"""Extracting the data member of a package of 100+ MB of real files with
apt_inst, against dpkg-deb -x and against the pure-Python reader of
python3-debian (debian.debfile over Python's tarfile), for each
compression dpkg-deb builds.

The package is built with dpkg-deb --build from copies of files of this
machine.  The pure-Python reader runs in a child interpreter in which
neither apt_pkg nor apt_inst can be imported.
"""

import json
import os
import shutil
import subprocess
import sys
import time

import benchlib

SOURCES = ["/usr/lib/x86_64-linux-gnu", "/usr/lib/python3", "/usr/share/doc", "/usr/share"]
TREE_BYTES = 120 * 2**20
LARGEST_FILE = 512 * 2**10
COMPRESSIONS = ["gzip", "xz", "zstd", "none"]
ROUNDS = 5


def make_tree(root):
    """Copies regular files of the machine into root/usr/... until their
    sizes add up to TREE_BYTES; returns (file count, bytes)."""
    total = count = 0
    for source in SOURCES:
        for dirpath, dirnames, filenames in os.walk(source):
            dirnames.sort()
            for name in sorted(filenames):
                path = os.path.join(dirpath, name)
                try:
                    st = os.lstat(path)
                except OSError:
                    continue
                if not os.path.isfile(path) or os.path.islink(path) or st.st_size > LARGEST_FILE:
                    continue
                dest = os.path.join(root, "payload" + path)
                if os.path.exists(dest):
                    continue
                os.makedirs(os.path.dirname(dest), exist_ok=True)
                try:
                    shutil.copyfile(path, dest)
                except OSError:
                    continue
                total += st.st_size
                count += 1
                if total >= TREE_BYTES:
                    return count, total
    return count, total


def pure_python_child(build_dir, deb, target):
    """Extract with debian.debfile on its pure-Python path; print the
    seconds taken as JSON.  Runs in its own interpreter."""
    sys.path.insert(0, os.path.join(build_dir, "python"))
    sys.modules["apt_pkg"] = None
    sys.modules["apt_inst"] = None
    from debian import debfile
    start = time.perf_counter()
    debfile.DebFile(deb).data.tgz().extractall(target)
    json.dump({"seconds": time.perf_counter() - start}, sys.stdout)


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.mkdir(path)
    subprocess.run(["sync"], check=False)


def run(ctx):
    apt_inst = ctx.import_built("apt_inst")
    tmp = ctx.tmpdir("apt_inst")
    tree = os.path.join(tmp, "tree")
    os.makedirs(os.path.join(tree, "DEBIAN"))
    with open(os.path.join(tree, "DEBIAN", "control"), "w") as f:
        f.write("Package: bench-payload\nVersion: 1\nArchitecture: all\n"
                "Maintainer: Bench <bench@example.invalid>\nDescription: payload\n")
    files, size = make_tree(tree)

    ctx.heading("apt_inst: extracting a package's data member")
    ctx.note(f"{files:,} files, {size / 2**20:.0f} MiB, copied from {', '.join(SOURCES)}")

    target = os.path.join(tmp, "out")
    rows, ratios = [], []
    for comp in COMPRESSIONS:
        deb = os.path.join(tmp, f"payload-{comp}.deb")
        subprocess.run(["dpkg-deb", "--root-owner-group", f"-Z{comp}", "--build", tree, deb],
                       check=True, capture_output=True)
        deb_mb = os.path.getsize(deb) / 2**20

        def ours():
            apt_inst.DebFile(deb).data.extractall(target)

        def dpkg():
            subprocess.run(["dpkg-deb", "-x", deb, target], check=True)

        best = {"apt_inst": None, "dpkg-deb -x": None, "debian.debfile": None}
        for _ in range(ROUNDS):
            for name, func in (("apt_inst", ours), ("dpkg-deb -x", dpkg)):
                fresh(target)
                start = time.perf_counter()
                func()
                seconds = time.perf_counter() - start
                if best[name] is None or seconds < best[name]:
                    best[name] = seconds
            fresh(target)
            out = benchlib.run_program([benchlib.PYTHON, "-B", os.path.abspath(__file__),
                                        "--pure-python", ctx.build_dir, deb, target])
            seconds = json.loads(out)["seconds"]
            if best["debian.debfile"] is None or seconds < best["debian.debfile"]:
                best["debian.debfile"] = seconds
        fresh(target)
        for name, seconds in best.items():
            rows.append([f"{comp:5} {name}", f"{deb_mb:.1f}", f"{seconds:.3f}",
                         f"{size / 2**20 / seconds:.0f}"])
        ratios.append((comp, best['dpkg-deb -x'] / best['apt_inst'],
                       best['debian.debfile'] / best['apt_inst']))
        os.unlink(deb)

    ctx.table(rows, ["compression, contender", "archive MiB", "seconds", "MiB/s"])
    ctx.note(f"fastest of {ROUNDS} runs each, into an emptied directory")
    ctx.note("ratios (above 1: apt_inst is faster):")
    ctx.table([[comp, f"{dpkg:.2f}x", f"{pure:.2f}x"] for comp, dpkg, pure in ratios],
              ["compression", "dpkg-deb -x / apt_inst", "debian.debfile / apt_inst"])
    for comp, dpkg, _pure in ratios:
        ctx.goal(f"{comp}, dpkg-deb -x / apt_inst", benchlib.at_least(dpkg, 1))


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "--pure-python":
        pure_python_child(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        sys.exit(f"run the benchmarks with: {benchlib.PYTHON} bench/run.py --build-dir BUILD_DIR")
