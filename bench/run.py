"""Runs the benchmarks in bench/ against a build tree and prints, for each,
the time per operation of every contender and their ratios.

    /usr/bin/python3 bench/run.py [--build-dir build] [NAME ...]

Each benchmark is a module bench/bench_NAME.py with a run(ctx) function
and a docstring that says what each contender does; run.py finds them by
that name and prints the docstring before the benchmark runs.  Goals are
printed with ctx.goal (one met/missed line each) and listed again at the
end.
"""

import argparse
import importlib
import inspect
import os
import shutil
import sys
import tempfile
import time

# Leaves no bytecode caches in the source tree.
sys.dont_write_bytecode = True

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
if BENCH_DIR not in sys.path:
    sys.path.insert(0, BENCH_DIR)

import benchlib  # noqa: E402

# name -> module in bench/
BENCHMARKS = {
    entry[len("bench_"):-len(".py")]: entry[:-len(".py")]
    for entry in sorted(os.listdir(BENCH_DIR))
    if entry.startswith("bench_") and entry.endswith(".py")
}


def print_goals(ctx):
    """Every goal line again, grouped as met and missed, at the end."""
    missed = [(section, line) for section, line, met in ctx.goals if not met]
    print(f"\n##### goals: {len(ctx.goals) - len(missed)} met, {len(missed)} missed", flush=True)
    for section, line, _met in ctx.goals:
        print(f"   [{section}] {line}", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", default=os.path.join(os.path.dirname(BENCH_DIR), "build"),
                        help="the CMake build tree (default: build/ beside bench/)")
    parser.add_argument("names", nargs="*", metavar="NAME",
                        help=f"benchmarks to run (default: all of {', '.join(BENCHMARKS)})")
    args = parser.parse_args()

    if os.path.realpath(sys.executable) != os.path.realpath(benchlib.PYTHON):
        sys.exit(f"run with {benchlib.PYTHON}, not {sys.executable}")
    unknown = [n for n in args.names if n not in BENCHMARKS]
    if unknown:
        sys.exit(f"unknown benchmark(s): {', '.join(unknown)}; known: {', '.join(BENCHMARKS)}")
    build_dir = os.path.abspath(args.build_dir)

    tmp_root = tempfile.mkdtemp(prefix="quillon-bench-")
    try:
        # libapt-pkg reads this at init, in this process and in the
        # benchmark programs alike.
        os.environ["APT_CONFIG"] = benchlib.write_apt_config(os.path.join(tmp_root, "apt"))
        ctx = benchlib.Context(build_dir, tmp_root)
        print(f"apt_pkg from {ctx.apt_pkg.__file__}")
        print(f"APT_CONFIG={os.environ['APT_CONFIG']} (throwaway)")
        names = args.names or list(BENCHMARKS)
        for i, name in enumerate(names, 1):
            # Named before it starts, so that a long section is not silent.
            print(f"\n##### [{i}/{len(names)}] {name}: running", flush=True)
            module = importlib.import_module(BENCHMARKS[name])
            # The docstring says what every contender does.
            for line in inspect.cleandoc(module.__doc__ or "").splitlines():
                print(f"   | {line}".rstrip(), flush=True)
            ctx.section = name
            start = time.monotonic()
            module.run(ctx)
            print(f"##### {name}: took {time.monotonic() - start:.1f} s", flush=True)
        print_goals(ctx)
    finally:
        shutil.rmtree(tmp_root, ignore_errors=True)


if __name__ == "__main__":
    main()
