"""apt_pkg.Acquire against libapt-pkg's fetcher driven from C++: fetch 200
files of 1 MiB each (with their SHA256) from a loopback HTTP server.

Both contenders queue the same files, each in a fresh process, with a
progress object that takes every callback (ours: a Python object with
start, stop, pulse, fetch and done that counts and keeps the figures a
progress bar needs; C++: the recording status object of fetch_record, in
summary mode) and pulse every 500 ms as the library's default.  The
contenders take turns, ROUNDS times; the time is that of the run (queue
built before), and the median of the per-round ratios is the figure.
Ours also reports how many callbacks it took per second and how much of
the run they took.
"""

import hashlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

import benchlib

_REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
if _REPO not in sys.path:
    sys.path.append(_REPO)

FILES = 200
SIZE = 1 << 20
ROUNDS = 5
GOAL = 1.2
OPTIONS = ["APT::Sandbox::User=root"]


def python_child(build_dir):
    """Run the queue from standard input with our module; print the
    figures as JSON."""
    apt_pkg = benchlib.import_built_apt_pkg(build_dir)
    apt_pkg.init()
    for opt in OPTIONS:
        key, _, value = opt.partition("=")
        apt_pkg.config.set(key, value)

    class Progress:
        """What a progress bar does: keep the figures, count the items."""

        def __init__(self):
            self.callbacks = self.pulses = self.done_items = 0
            self.line = ""

        def start(self):
            self.callbacks += 1

        def stop(self):
            self.callbacks += 1

        def fetch(self, desc):
            self.callbacks += 1
            self.line = desc.shortdesc

        def done(self, desc):
            self.callbacks += 1
            self.done_items += 1

        def pulse(self, acquire):
            self.callbacks += 1
            self.pulses += 1
            percent = 100.0 * (self.current_bytes + self.current_items) / max(
                1, self.total_bytes + self.total_items)
            self.line = (f"{percent:3.0f}% {self.current_bytes}/{self.total_bytes} "
                         f"{self.current_cps} B/s {self.current_items}/{self.total_items}")
            return True

    # The time spent inside the Python methods, measured around each.
    spent = [0]

    def timed(method):
        def call(*args):
            t = time.perf_counter_ns()
            try:
                return method(*args)
            finally:
                spent[0] += time.perf_counter_ns() - t
        return call

    for name in ("start", "stop", "fetch", "done", "pulse"):
        setattr(Progress, name, timed(getattr(Progress, name)))

    progress = Progress()
    acq = apt_pkg.Acquire(progress)
    files = []
    for line in sys.stdin.read().splitlines():
        uri, hash_, size, descr, short, destdir, destfile = line.split("\t")
        files.append(apt_pkg.AcquireFile(acq, uri, hash=hash_, size=int(size), descr=descr,
                                         short_descr=short, destdir=destdir))
    start = time.perf_counter_ns()
    result = acq.run()
    run_ns = time.perf_counter_ns() - start
    done = sum(f.status == f.STAT_DONE for f in files)
    json.dump(dict(result=result, done=done, callbacks=progress.callbacks,
                   pulses=progress.pulses, run_ns=run_ns,
                   callback_ns=spent[0]), sys.stdout)


def make_files(directory):
    """FILES files of SIZE bytes, each different; returns [(name, sha256)]."""
    os.makedirs(directory)
    block = os.urandom(SIZE)
    files = []
    for i in range(FILES):
        data = i.to_bytes(4, "little") + block[4:]
        name = f"blob-{i:03d}.bin"
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)
        files.append((name, "SHA256:" + hashlib.sha256(data).hexdigest()))
    return files


def queue_text(url, files, dest):
    return "".join(f"{url}/{name}\t{h}\t{SIZE}\tblob {name}\t{name}\t{dest}\t\n"
                   for name, h in files)


def run_cxx(ctx, queue, env):
    argv = [ctx.program("fetch_record", "apt_pkg"), "--summary"]
    for opt in OPTIONS:
        argv += ["-o", opt]
    out = subprocess.run(argv, input=queue, capture_output=True, text=True, env=env,
                         check=True).stdout
    fig = dict(line.split(" ", 1) for line in out.splitlines())
    return dict(result=int(fig["result"]), callbacks=int(fig["callbacks"]),
                pulses=int(fig["pulses"]), run_ns=int(fig["run_ns"]))


def run_ours(ctx, queue, env):
    out = subprocess.run([benchlib.PYTHON, "-B", os.path.abspath(__file__), "--python",
                          ctx.build_dir], input=queue, capture_output=True, text=True,
                         env=env, check=True).stdout
    return json.loads(out)


def run(ctx):
    from testsupport.aptrepo import HttpServer

    ctx.heading(f"acquire: fetch {FILES} files of {SIZE >> 20} MiB over loopback http")
    served = ctx.tmpdir("acquire-served")
    files = make_files(os.path.join(served, "blobs"))
    env = dict(os.environ)
    cxx_runs, our_runs = [], []
    with HttpServer(served) as server:
        url = f"{server.url}/blobs"
        for r in range(ROUNDS):
            for name in (("cxx", "ours") if r % 2 == 0 else ("ours", "cxx")):
                dest = ctx.tmpdir(f"acquire-{name}")
                queue = queue_text(url, files, dest)
                if name == "cxx":
                    cxx_runs.append(run_cxx(ctx, queue, env))
                else:
                    our_runs.append(run_ours(ctx, queue, env))
                fetched = len(os.listdir(dest))
                shutil.rmtree(dest)
                if fetched != FILES:
                    sys.exit(f"acquire: {name} fetched {fetched} of {FILES} files")
    for name, runs in (("C++", cxx_runs), ("apt_pkg", our_runs)):
        if any(r["result"] != 0 for r in runs):
            sys.exit(f"acquire: a run of {name} did not end with RESULT_CONTINUE")

    def secs(ns):
        return f"{ns / 1e9:.3f}"

    best_c = min(r["run_ns"] for r in cxx_runs)
    best_o = min(r["run_ns"] for r in our_runs)
    ctx.note(f"{ROUNDS} rounds of a process per contender, taking turns; time of run()")
    ctx.table([["C++ pkgAcquire::Run, recording status", secs(best_c),
                f"{statistics.median(r['run_ns'] for r in cxx_runs) / 1e9:.3f}",
                str(cxx_runs[-1]["callbacks"])],
               ["apt_pkg Acquire.run, Python progress", secs(best_o),
                f"{statistics.median(r['run_ns'] for r in our_runs) / 1e9:.3f}",
                str(our_runs[-1]["callbacks"])]],
              ["contender", "fastest s", "median s", "callbacks"])
    ratio = statistics.median(o["run_ns"] / c["run_ns"] for o, c in zip(our_runs, cxx_runs))
    ctx.note(f"fastest runs: ours / C++ {best_o / best_c:.2f}x")
    ctx.goal("fetch, ours / C++ (median of rounds)", benchlib.within(ratio, GOAL))
    calls = statistics.median(r["callbacks"] / (r["run_ns"] / 1e9) for r in our_runs)
    share = statistics.median(r["callback_ns"] / r["run_ns"] for r in our_runs)
    mbps = FILES * SIZE / (best_o / 1e9) / 1e6
    ctx.note(f"ours: {calls:,.0f} Python callbacks per second ({our_runs[-1]['pulses']} "
             f"pulses); their Python methods took {100 * share:.2f}% of the run; "
             f"{mbps:,.0f} MB/s fetched")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--python":
        python_child(sys.argv[2])
    else:
        sys.exit(f"run the benchmarks with: {benchlib.PYTHON} bench/run.py --build-dir BUILD_DIR")
