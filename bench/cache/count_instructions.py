"""Instructions executed by one cache walk, ours and the C++ loop's, counted
exactly by valgrind's callgrind tool.  Unlike wall-clock time, the counts do
not depend on how busy the machine is, so they compare two builds, or the
two contenders, reliably.

Usage: /usr/bin/python3 bench/cache/count_instructions.py [--build-dir BUILD]

Python: the walk of bench_cache.py, run twice over one open cache; costs are
zeroed when the second walk asks for cache.packages and dumped when
cache.groups is read right after it, so the count is that walk alone.
C++: bench_cache_walk with 2 repeats walks three times (a warm-up and two
timed walks); only what runs inside its Walk function is counted.
Both read the machine's own configuration, as the benchmark does.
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

PYTHON_WALK = """
import gc, sys
sys.path.insert(0, {bench!r})
import benchlib, bench_cache
apt_pkg = benchlib.import_built_apt_pkg({build!r})
apt_pkg.init()
gc.disable()
cache = apt_pkg.Cache(None)
bench_cache.walk(cache)
bench_cache.walk(cache)
cache.groups
"""


def summary(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("summary:"):
                return int(line.split()[1])
    sys.exit(f"no summary in {path}")


def callgrind(argv, out, *options):
    env = dict(os.environ, PYTHONHASHSEED="0")
    env.pop("APT_CONFIG", None)
    subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", *options,
                    *argv], check=True, env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", default="build")
    build = os.path.abspath(parser.parse_args().build_dir)
    if shutil.which("valgrind") is None:
        sys.exit("valgrind is not installed")
    with tempfile.TemporaryDirectory(prefix="quillon-callgrind-") as tmp:
        out = os.path.join(tmp, "python.out")
        callgrind(["/usr/bin/python3", "-c", PYTHON_WALK.format(bench=BENCH, build=build)], out,
                  "--zero-before=PyPackageList_FromCache*",
                  "--dump-before=PyGroupList_FromCache*")
        dumps = [p for p in glob.glob(out + ".*") if re.fullmatch(r".*\.\d+", p)]
        if len(dumps) != 1:
            sys.exit(f"expected one dump of the second walk, found {len(dumps)}")
        ours = summary(dumps[0])

        out = os.path.join(tmp, "cxx.out")
        callgrind([os.path.join(build, "bench", "bench_cache_walk"), "2"], out,
                  "--toggle-collect=*Walk*")
        cxx = summary(out) / 3

    print(f"instructions of one walk: apt_pkg {ours:,.0f}, C++ {cxx:,.0f}, "
          f"ratio {ours / cxx:.2f}x")


if __name__ == "__main__":
    main()
