"""Extracting the data member of a package of real files with apt_inst,
against dpkg-deb -x and against the pure-Python reader of python3-debian
(debian.debfile over Python's tarfile), for each compression dpkg-deb
builds, with two payloads: 100+ MB of files up to 512 KiB, and many small
files (up to 32 KiB each).

Every contender extracts the whole data member into an emptied directory:
- apt_inst: DebFile(deb).data.extractall(target), in this process;
- dpkg-deb -x: the whole program run (it decompresses and pipes the tar
  stream to a tar process of its own);
- debian.debfile: DebFile(deb).data.tgz().extractall(target) in a child
  interpreter in which neither apt_pkg nor apt_inst can be imported.
The package is built with dpkg-deb --build from copies of files of this
machine.  Wall-clock seconds decide; the CPU seconds (user and system,
every thread and child process) are given beside them.
"""

import json
import os
import resource
import shutil
import subprocess
import sys
import time

import benchlib

SOURCES = ["/usr/lib/x86_64-linux-gnu", "/usr/lib/python3", "/usr/share/doc", "/usr/share"]
# (name, largest file copied, bytes to copy, most files to copy)
PAYLOADS = [
    ("files up to 512 KiB", 512 * 2**10, 120 * 2**20, None),
    ("many small files", 32 * 2**10, 100 * 2**20, 12_000),
]
COMPRESSIONS = ["gzip", "xz", "zstd", "none"]
ROUNDS = 5


def make_tree(root, largest, tree_bytes, max_files):
    """Copies regular files of the machine of at most largest bytes into
    root/payload/... until their sizes add up to tree_bytes or there are
    max_files of them; returns (file count, bytes)."""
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
                if not os.path.isfile(path) or os.path.islink(path) or st.st_size > largest:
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
                if total >= tree_bytes or count == max_files:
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


def cpu_seconds(who):
    usage = resource.getrusage(who)
    return usage.ru_utime + usage.ru_stime


def timed(func, who):
    """(wall seconds, CPU seconds of who) of func()."""
    cpu = cpu_seconds(who)
    start = time.perf_counter()
    func()
    return time.perf_counter() - start, cpu_seconds(who) - cpu


def run(ctx):
    apt_inst = ctx.import_built("apt_inst")
    for name, largest, tree_bytes, max_files in PAYLOADS:
        measure(ctx, apt_inst, name, largest, tree_bytes, max_files)


def measure(ctx, apt_inst, payload, largest, tree_bytes, max_files):
    tmp = ctx.tmpdir("apt_inst")
    tree = os.path.join(tmp, "tree")
    os.makedirs(os.path.join(tree, "DEBIAN"))
    with open(os.path.join(tree, "DEBIAN", "control"), "w") as f:
        f.write("Package: bench-payload\nVersion: 1\nArchitecture: all\n"
                "Maintainer: Bench <bench@example.invalid>\nDescription: payload\n")
    files, size = make_tree(tree, largest, tree_bytes, max_files)

    ctx.heading(f"apt_inst: extracting a package's data member, {payload}")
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

        best = {}
        for _ in range(ROUNDS):
            for name, func, who in (("apt_inst", ours, resource.RUSAGE_SELF),
                                    ("dpkg-deb -x", dpkg, resource.RUSAGE_CHILDREN)):
                fresh(target)
                seconds, cpu = timed(func, who)
                if name not in best or seconds < best[name][0]:
                    best[name] = (seconds, cpu)
            fresh(target)
            cpu = cpu_seconds(resource.RUSAGE_CHILDREN)
            out = benchlib.run_program([benchlib.PYTHON, "-B", os.path.abspath(__file__),
                                        "--pure-python", ctx.build_dir, deb, target])
            cpu = cpu_seconds(resource.RUSAGE_CHILDREN) - cpu
            seconds = json.loads(out)["seconds"]
            if "debian.debfile" not in best or seconds < best["debian.debfile"][0]:
                best["debian.debfile"] = (seconds, cpu)
        fresh(target)
        for name, (seconds, cpu) in best.items():
            rows.append([f"{comp:5} {name}", f"{deb_mb:.1f}", f"{seconds:.3f}", f"{cpu:.3f}",
                         f"{size / 2**20 / seconds:.0f}"])
        ratios.append((comp, best['dpkg-deb -x'][0] / best['apt_inst'][0],
                       best['debian.debfile'][0] / best['apt_inst'][0],
                       best['dpkg-deb -x'][1] / best['apt_inst'][1]))
        os.unlink(deb)
    shutil.rmtree(tree, ignore_errors=True)

    ctx.table(rows, ["compression, contender", "archive MiB", "seconds", "CPU s", "MiB/s"])
    ctx.note(f"fastest of {ROUNDS} runs each, into an emptied directory (CPU seconds of that "
             "run; debian.debfile's include its interpreter's start)")
    ctx.note("ratios (above 1: apt_inst is faster):")
    ctx.table([[comp, f"{dpkg:.2f}x", f"{pure:.2f}x", f"{cpu:.2f}x"]
               for comp, dpkg, pure, cpu in ratios],
              ["compression", "dpkg-deb -x / apt_inst", "debian.debfile / apt_inst",
               "CPU: dpkg-deb -x / apt_inst"])
    for comp, dpkg, _pure, _cpu in ratios:
        ctx.goal(f"{payload}, {comp}, dpkg-deb -x / apt_inst", benchlib.at_least(dpkg, 1))


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "--pure-python":
        pure_python_child(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        sys.exit(f"run the benchmarks with: {benchlib.PYTHON} bench/run.py --build-dir BUILD_DIR")
