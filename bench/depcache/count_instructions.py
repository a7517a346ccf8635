"""Instructions executed by marking and by resolving, ours and the C++
loop's, counted exactly by valgrind's callgrind tool in the world of
bench_depcache.py. Unlike wall-clock time, the counts do not depend on how
busy the machine is (it is shared), so they show our overhead reliably.

Usage: /usr/bin/python3 bench/depcache/count_instructions.py [--build-dir BUILD]
           [--scenario upgradable|installable]

Both contenders run two repeats and call apt_pkg.upstream_version (the C++
loop: UpstreamVersion) before marking, after marking and after resolving;
valgrind dumps its counts at each of these calls, so the dumps of the
second repeat hold its marking and its resolving alone.
"""

import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

BENCH = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, BENCH)

import depworld  # noqa: E402

REPEATS = 2
# Dumps, numbered from 1: everything up to the first boundary, then per
# repeat marking, resolving and what comes before the next marking.
MARK_DUMP, RESOLVE_DUMP = 5, 6


def summary(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("summary:"):
                return int(line.split()[1])
    sys.exit(f"no summary in {path}")


def count(argv, env, tmp, name):
    """(marking, resolving) instructions of the second repeat of argv."""
    out = os.path.join(tmp, f"{name}.out")
    subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                    "--dump-before=*UpstreamVersion*", *argv],
                   check=True, env=dict(env, PYTHONHASHSEED="0"), stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    dumps = {int(p.rsplit(".", 1)[1]): p for p in glob.glob(out + ".*")
             if re.fullmatch(r".*\.\d+", p)}
    if len(dumps) < RESOLVE_DUMP:
        sys.exit(f"{name}: expected at least {RESOLVE_DUMP} dumps, found {len(dumps)}")
    return summary(dumps[MARK_DUMP]), summary(dumps[RESOLVE_DUMP])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default="build")
    parser.add_argument("--scenario", choices=("upgradable", "installable"), action="append")
    args = parser.parse_args()
    build = os.path.abspath(args.build_dir)
    if shutil.which("valgrind") is None:
        sys.exit("valgrind is not installed")
    with tempfile.TemporaryDirectory(prefix="quillon-callgrind-") as tmp:
        world = depworld.build(os.path.join(tmp, "world"))
        env = dict(os.environ, **world.apt.env)
        for scenario in args.scenario or ("upgradable", "installable"):
            cxx = count([os.path.join(build, "bench", "bench_depcache"), scenario, str(REPEATS)],
                        env, tmp, f"cxx-{scenario}")
            ours = count(["/usr/bin/python3", "-B", os.path.join(BENCH, "bench_depcache.py"),
                          "--python", build, scenario, str(REPEATS)], env, tmp,
                         f"python-{scenario}")
            for step, o, c in (("mark", ours[0], cxx[0]), ("resolve", ours[1], cxx[1])):
                print(f"{scenario} {step}: instructions apt_pkg {o:,}, C++ {c:,}, "
                      f"ratio {o / c:.3f}x")


if __name__ == "__main__":
    main()
