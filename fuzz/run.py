"""The fuzzing harness: drives each target in a child interpreter of the
sanitizer build with a fixed seed, classifies what ends a child early (a
signal, a sanitizer report, an abort, a hang, a finding of the target's
own) and keeps the input that did it as a reproducer.

    /usr/bin/python3 fuzz/run.py --build-dir build-asan [--seconds 60]
        [--jobs 1] [--seed 1] [TARGET ...]
    /usr/bin/python3 fuzz/run.py --build-dir build-asan --reproduce DIR

A child that ends early is started again (with the next seed) until the
target's time is up.  Reproducers go to BUILD/fuzz/crashes/<target>-<kind>-<n>/
as input.txt (the input as a Python literal) and stderr.txt; the exit
status is 1 when anything was found.  FUZZ_HANG_SECONDS (default 10) is
how long one input may run before it counts as a hang.
"""

import argparse
import collections
import mmap
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True
FUZZ_DIR = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(FUZZ_DIR)
sys.path.insert(0, FUZZ_DIR)

import targets  # noqa: E402
import worker  # noqa: E402

PYTHON = "/usr/bin/python3"
HANG_SECONDS = float(os.environ.get("FUZZ_HANG_SECONDS", 10))
STDERR_KEEP = 256 * 1024
KEEP_PER_KIND = 5


def sanitizer_preload():
    libs = []
    for name in ("libasan.so", "libstdc++.so"):
        path = subprocess.run(["gcc", f"-print-file-name={name}"], capture_output=True,
                              text=True).stdout.strip()
        if os.path.isabs(path):
            libs.append(path)
    return libs


def child_env(build_dir, target_cls, workdir):
    env = dict(os.environ)
    preload = sanitizer_preload() + [p for p in target_cls(None).extra_preload if os.path.exists(p)]
    env.update({
        "QUILLON_BUILD_DIR": build_dir,
        "PYTHONPATH": os.pathsep.join([os.path.join(build_dir, "python"),
                                       os.path.join(ROOT, "dbus", "python")]),
        "LD_PRELOAD": " ".join(preload),
        # Allocations through the C library, so that the sanitizer sees the
        # edges of every buffer the interpreter hands to a module.
        "PYTHONMALLOC": "malloc",
        "ASAN_OPTIONS": "detect_leaks=0:abort_on_error=0:allocator_may_return_null=1:"
                        "handle_abort=1:symbolize=1",
        "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1",
        "PYTHONDONTWRITEBYTECODE": "1",
        "TMPDIR": workdir,
    })
    env.pop("NOTIFY_SOCKET", None)
    return env


def classify(returncode, stderr, hung):
    if hung:
        return "hang"
    if "FUZZ FINDING:" in stderr:
        return "finding"
    for marker, kind in (("ERROR: AddressSanitizer: ", "asan"), ("runtime error:", "ubsan"),
                         ("terminate called", "uncaught-exception"),
                         ("Fatal Python error", "python-fatal")):
        at = stderr.find(marker)
        if at >= 0:
            if kind == "asan":
                word = stderr[at + len(marker):].split(None, 1)
                return f"asan-{word[0] if word else 'report'}"
            return kind
    if returncode < 0:
        try:
            return "signal-" + signal.Signals(-returncode).name
        except ValueError:
            return f"signal-{-returncode}"
    return f"exit-{returncode}"


class Tail:
    """Reads a pipe on a thread and keeps its last STDERR_KEEP bytes."""

    def __init__(self, pipe):
        self.chunks = collections.deque()
        self.size = 0
        self.thread = threading.Thread(target=self._read, args=(pipe,), daemon=True)
        self.thread.start()

    def _read(self, pipe):
        for chunk in iter(lambda: pipe.read1(65536), b""):
            self.chunks.append(chunk)
            self.size += len(chunk)
            while self.size - len(self.chunks[0]) > STDERR_KEEP:
                self.size -= len(self.chunks.popleft())

    def text(self):
        self.thread.join(5)
        return b"".join(self.chunks).decode("utf-8", "replace")


class TargetRun:
    def __init__(self, name, args, out_dir):
        self.name = name
        self.cls = targets.BY_NAME[name]
        self.args = args
        self.out_dir = out_dir
        self.tried = 0
        self.restarts = 0
        self.found = collections.Counter()
        self.saved = []

    def save(self, kind, text, stderr):
        self.found[kind] += 1
        if self.found[kind] > KEEP_PER_KIND:
            return
        where = os.path.join(self.out_dir, "crashes", f"{self.name}-{kind}-{self.found[kind]}")
        os.makedirs(where, exist_ok=True)
        with open(os.path.join(where, "input.txt"), "w", encoding="utf-8",
                  errors="surrogateescape") as f:
            f.write(text)
        with open(os.path.join(where, "stderr.txt"), "w") as f:
            f.write(stderr)
        self.saved.append(where)

    def run(self):
        start = time.monotonic()
        end = start + self.args.seconds
        seed = self.args.seed
        workdir = tempfile.mkdtemp(prefix=f"fuzz-{self.name}-", dir=self.args.tmp)
        shared = os.path.join(workdir, "shared")
        env = child_env(self.args.build_dir, self.cls, workdir)
        try:
            while time.monotonic() < end - 1:
                with open(shared, "wb") as f:
                    f.truncate(worker.SHARED_SIZE)
                proc = subprocess.Popen(
                    [PYTHON, os.path.join(FUZZ_DIR, "worker.py"), self.name, str(seed),
                     str(end - time.monotonic()), workdir, shared],
                    env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                    stderr=subprocess.PIPE, cwd=workdir, start_new_session=True)
                tail = Tail(proc.stderr)
                fd = os.open(shared, os.O_RDONLY)
                page = mmap.mmap(fd, worker.SHARED_SIZE, prot=mmap.PROT_READ)
                os.close(fd)
                hung, last, since = False, None, time.monotonic()
                while proc.poll() is None:
                    time.sleep(0.2)
                    started, _, finished = worker.HEADER.unpack(page[:worker.HEADER.size])
                    now = time.monotonic()
                    if started != last or finished == started or started == 0:
                        last, since = started, now
                    elif now - since > HANG_SECONDS:
                        hung = True
                        os.killpg(proc.pid, signal.SIGKILL)
                        proc.wait()
                    if now > end + 2 * HANG_SECONDS:
                        # Setting up takes no longer than this; a worker
                        # that overruns is ended like a hang.
                        os.killpg(proc.pid, signal.SIGKILL)
                        proc.wait()
                started, length, finished = worker.HEADER.unpack(page[:worker.HEADER.size])
                text = page[worker.HEADER.size:worker.HEADER.size + length].decode(
                    "utf-8", "surrogatepass")
                page.close()
                self.tried += finished
                stderr = tail.text()
                for path in self.cls(None).leftovers(proc.pid):
                    if os.path.exists(path):
                        os.unlink(path)
                if proc.returncode != 0 or hung:
                    kind = classify(proc.returncode, stderr, hung)
                    self.tried += 1 if started > finished else 0
                    self.save(kind, text if started > finished else "", stderr)
                    self.restarts += 1
                    seed += 1000003
                else:
                    # A clean end: the worker's time is up.
                    break
        finally:
            shutil.rmtree(workdir, ignore_errors=True)
        self.seconds = time.monotonic() - start
        return self


def reproduce(args):
    where = os.path.abspath(args.reproduce)
    # <target>-<kind>-<n>: the target's name is the longest known prefix.
    base = os.path.basename(os.path.normpath(where))
    target = next(t for t in sorted(targets.BY_NAME, key=len, reverse=True)
                  if base.startswith(t + "-"))
    workdir = tempfile.mkdtemp(prefix="fuzz-reproduce-")
    try:
        env = child_env(args.build_dir, targets.BY_NAME[target], workdir)
        proc = subprocess.run([PYTHON, os.path.join(FUZZ_DIR, "worker.py"), target, "0", "0",
                               workdir, "", os.path.join(where, "input.txt")], env=env,
                              cwd=workdir, timeout=4 * HANG_SECONDS)
        print(f"{target}: exit status {proc.returncode}")
        return 0 if proc.returncode == 0 else 1
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build-asan"))
    parser.add_argument("--seconds", type=float,
                        default=float(os.environ.get("FUZZ_SECONDS", 60)))
    parser.add_argument("--jobs", type=int, default=int(os.environ.get("FUZZ_JOBS", 1)))
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--reproduce", metavar="DIR")
    parser.add_argument("names", nargs="*", metavar="TARGET",
                        help="targets (default: all of "
                        f"{', '.join(t.name for t in targets.TARGETS)})")
    args = parser.parse_args()
    args.build_dir = os.path.abspath(args.build_dir)
    if args.reproduce:
        return reproduce(args)
    unknown = [n for n in args.names if n not in targets.BY_NAME]
    if unknown:
        sys.exit(f"unknown target(s): {', '.join(unknown)}; "
                 f"known: {', '.join(targets.BY_NAME)}")
    out_dir = os.path.join(args.build_dir, "fuzz")
    names = args.names or [t.name for t in targets.TARGETS]
    # Reproducers of an earlier run of these targets would mix with this one's.
    crashes = os.path.join(out_dir, "crashes")
    for old in os.listdir(crashes) if os.path.isdir(crashes) else ():
        if any(old.startswith(n + "-") for n in names):
            shutil.rmtree(os.path.join(crashes, old))
    os.makedirs(out_dir, exist_ok=True)
    args.tmp = tempfile.mkdtemp(prefix="quillon-fuzz-")
    runs = [TargetRun(n, args, out_dir) for n in names]
    print(f"fuzzing {len(runs)} targets for {args.seconds:.0f} s each, {args.jobs} at a time, "
          f"seed {args.seed}", flush=True)
    lines = []
    try:
        pending = list(runs)
        active = []
        while pending or active:
            while pending and len(active) < args.jobs:
                r = pending.pop(0)
                t = threading.Thread(target=r.run)
                t.start()
                active.append((r, t))
            for r, t in list(active):
                t.join(0.5)
                if not t.is_alive():
                    active.remove((r, t))
                    found = ", ".join(f"{k} x{n}" for k, n in sorted(r.found.items())) or "nothing"
                    line = (f"{r.name:24} {r.seconds:7.0f} s {r.tried:10d} inputs  "
                            f"{r.tried / max(r.seconds, 1):8.0f}/s  found: {found}")
                    print(line, flush=True)
                    lines.append(line)
    finally:
        shutil.rmtree(args.tmp, ignore_errors=True)
    with open(os.path.join(out_dir, "summary.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    saved = [w for r in runs for w in r.saved]
    for where in saved:
        print(f"reproducer: {where}")
    return 1 if saved else 0


if __name__ == "__main__":
    sys.exit(main())
