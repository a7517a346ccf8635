"""Shared pieces of the benchmarks: loading the built modules, a throwaway
APT configuration, timing and the printing of results.

Every benchmark module in bench/ exposes ``run(ctx)``, which measures and
prints through ``ctx``; bench/run.py lists them.
"""

import gc
import importlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

# The only interpreter the project builds for and measures with.
PYTHON = "/usr/bin/python3"


def is_under(path, directory):
    path = os.path.realpath(path)
    directory = os.path.realpath(directory)
    return os.path.commonpath([path, directory]) == directory


def import_built(build_dir, name):
    """Import module or package name from build_dir/python and make sure
    that it is the one imported, not any other module of that name on the
    machine."""
    import_root = os.path.join(build_dir, "python")
    if not os.path.isdir(import_root):
        sys.exit(f"no {import_root}: build the project first")
    if not sys.path or sys.path[0] != import_root:
        sys.path.insert(0, import_root)
    module = importlib.import_module(name)
    if not is_under(module.__file__, import_root):
        sys.exit(f"{name} was imported from {module.__file__}, not from {import_root}")
    return module


def import_built_apt_pkg(build_dir):
    return import_built(build_dir, "apt_pkg")


def write_apt_config(directory):
    """Write an APT configuration in directory that reads nothing of the
    machine's own configuration, and return its path."""
    conf_dir = os.path.join(directory, "apt.conf.d")
    os.makedirs(conf_dir, exist_ok=True)
    main = os.path.join(directory, "apt.conf.main")
    with open(main, "w", encoding="utf-8"):
        pass
    path = os.path.join(directory, "apt.conf")
    with open(path, "w", encoding="utf-8") as f:
        f.write(f'Dir "{directory}/";\n'
                f'Dir::Etc::main "{main}";\n'
                f'Dir::Etc::parts "{conf_dir}/";\n'
                'APT::Architecture "amd64";\n')
    return path


def best_ns(func, repeats):
    """Run func() repeats times with the garbage collector off, as timeit
    does, and return the fastest run in nanoseconds."""
    best = None
    was_enabled = gc.isenabled()
    gc.disable()
    try:
        for _ in range(repeats):
            start = time.perf_counter_ns()
            func()
            elapsed = time.perf_counter_ns() - start
            if best is None or elapsed < best:
                best = elapsed
    finally:
        if was_enabled:
            gc.enable()
    return best


def best_ns_interleaved(funcs, rounds):
    """Like best_ns for each of funcs, but run in rounds of one call of each,
    so that a slow spell of the machine hits them all alike rather than one
    of them. Returns the fastest run of each, in nanoseconds."""
    best = [None] * len(funcs)
    for _ in range(rounds):
        for i, func in enumerate(funcs):
            ns = best_ns(func, 1)
            if best[i] is None or ns < best[i]:
                best[i] = ns
    return best


def run_program(argv, env=None):
    """Run a benchmark program (in environment env, by default this one's)
    and return its standard output; on failure, stop with what it wrote to
    standard error."""
    done = subprocess.run(argv, capture_output=True, text=True, env=env)
    if done.returncode != 0:
        sys.exit(f"{' '.join(argv)} failed with exit status {done.returncode}:\n{done.stderr}")
    return done.stdout


def instructions(argv, env=None, prefix=()):
    """Instructions that argv executes from start to exit, counted exactly
    by valgrind's callgrind tool (which the load of the machine does not
    change); None without valgrind. prefix is a command that valgrind runs
    under, such as one that sets up a namespace."""
    if shutil.which("valgrind") is None:
        return None
    with tempfile.TemporaryDirectory(prefix="quillon-callgrind-") as tmp:
        out = os.path.join(tmp, "callgrind.out")
        done = subprocess.run([*prefix, "valgrind", "--tool=callgrind",
                               f"--callgrind-out-file={out}", *argv],
                              env=dict(env or os.environ, PYTHONHASHSEED="0"),
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if done.returncode != 0:
            sys.exit(f"valgrind {' '.join(argv)} failed:\n{done.stderr}")
        return callgrind_summary(out)


def callgrind_summary(path):
    """The instruction total of a callgrind output file."""
    if not os.path.exists(path):
        sys.exit(f"no {path}: the run made fewer dumps than expected")
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("summary:"):
                return int(line.split()[1])
    sys.exit(f"no summary in {path}")


def instructions_per_item(make_argv, small, large, env=None, prefix=()):
    """Instructions per item of work: make_argv(n) runs n items; the count
    of a run of small items is taken off that of large items, so that
    start-up and set-up do not count. None without valgrind."""
    few = instructions(make_argv(small), env, prefix)
    if few is None:
        return None
    return (instructions(make_argv(large), env, prefix) - few) / (large - small)


def sign(n):
    return (n > 0) - (n < 0)


def goal_line(what, figure, wanted, met):
    """The one line every benchmark prints for a goal: what is measured,
    its figure (text, unit included), the goal and "met" or "missed" last,
    so that `grep 'missed$'` finds every open goal."""
    return f"goal: {what}: {figure} (wanted: {wanted}): {'met' if met else 'missed'}"


def within(ratio, limit):
    """The figure, goal and verdict of "ratio within limit x" (at most)."""
    return f"{ratio:.2f}x", f"within {limit:g}x", ratio <= limit


def at_least(ratio, floor):
    """The figure, goal and verdict of "ratio at least floor x"."""
    return f"{ratio:.2f}x", f"at least {floor:g}x", ratio >= floor


class Context:
    """What a benchmark gets: the build tree, a private temp dir (removed
    afterwards) and the output helpers."""

    def __init__(self, build_dir, tmp_root):
        self.build_dir = build_dir
        self.tmp_root = tmp_root
        self.apt_pkg = import_built_apt_pkg(build_dir)
        self._tmp_count = 0
        # (section, goal line, met) of every goal printed, for run.py's
        # summary.
        self.goals = []
        self.section = None

    def import_built(self, name):
        """One of our modules, proven to come from this build tree."""
        return import_built(self.build_dir, name)

    def tmpdir(self, name):
        self._tmp_count += 1
        return tempfile.mkdtemp(prefix=f"{self._tmp_count:02d}-{name}-", dir=self.tmp_root)

    def program(self, target, subdir="bench"):
        """Path of a program built in the build tree."""
        path = os.path.join(self.build_dir, subdir, target)
        if not os.access(path, os.X_OK):
            sys.exit(f"no {path}: build the project first (target {target})")
        return path

    def goal(self, what, check, floor=None):
        """Print a goal line: check is (figure, wanted, met), as within()
        and at_least() return. floor, if given, says on the next line where
        a missed goal's floor lies (what a profile showed)."""
        figure, wanted, met = check
        line = goal_line(what, figure, wanted, met)
        self.goals.append((self.section, line, met))
        print(f"   {line}", flush=True)
        if floor and not met:
            self.note(f"  floor: {floor}")
        return met

    @staticmethod
    def heading(text):
        print(f"\n== {text}", flush=True)

    @staticmethod
    def note(text):
        print(f"   {text}", flush=True)

    @staticmethod
    def table(rows, headers):
        """Print rows (sequences of str) under headers, the first column
        left-aligned and the rest right-aligned."""
        widths = [max(len(str(r[i])) for r in [headers] + rows) for i in range(len(headers))]
        for r in [headers] + rows:
            cells = [str(c).ljust(w) if i == 0 else str(c).rjust(w)
                     for i, (c, w) in enumerate(zip(r, widths))]
            print("   " + "  ".join(cells).rstrip(), flush=True)
