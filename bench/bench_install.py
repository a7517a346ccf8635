"""Install and remove 50 small packages in one go into a private root,
fetching them from a loopback HTTP repository.

Both contenders run in a fresh process on a world of their own (own
APT_CONFIG, root and dpkg admin directory, the dpkg wrapper of the test
world), with the archive directory emptied first:
- apt_pkg: opens the Cache, marks the 50 packages, DepCache.commit with a
  fetch progress that counts its callbacks and an install progress that
  reads every status line from its pipe in update_interface; then opens
  the Cache again, marks the 50 for removal and commits again.
- apt-get: `apt-get install -y` of the 50, then `apt-get remove -y`.
The contenders take turns, ROUNDS times; the time is that of install and
remove together, and the median of the per-round ratios is the figure.
The work is dpkg's: the bridge should add no visible cost.
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

import benchlib

_REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
if _REPO not in sys.path:
    sys.path.append(_REPO)

COUNT = 50
ROUNDS = 3
NAMES = [f"small{i:02d}" for i in range(COUNT)]

CHILD = """
import os, select, sys
sys.path.insert(0, sys.argv[1])
import benchlib
apt_pkg = benchlib.import_built_apt_pkg(sys.argv[2])

class Fetch:
    calls = 0
    def pulse(self, owner):
        Fetch.calls += 1
        return True
    def done(self, desc):
        Fetch.calls += 1

class Install:
    def __init__(self):
        self.read, self.writefd = os.pipe()
        self.lines = 0
    def start_update(self):
        os.close(self.writefd)
    def update_interface(self):
        if select.select([self.read], [], [], 0.05)[0]:
            self.lines += os.read(self.read, 65536).count(b"\\n")
    def finish_update(self):
        self.update_interface()
        os.close(self.read)

apt_pkg.init()
for delete in (False, True):
    cache = apt_pkg.Cache(None)
    dc = apt_pkg.DepCache(cache)
    with apt_pkg.ActionGroup(dc):
        for name in sys.argv[3:]:
            if delete:
                dc.mark_delete(cache[name])
            else:
                dc.mark_install(cache[name])
    if not dc.commit(Fetch(), Install()):
        sys.exit("commit failed")
"""


def timed(argv, env):
    start = time.perf_counter()
    subprocess.run(argv, env=env, check=True, stdout=subprocess.DEVNULL,
                   stdin=subprocess.DEVNULL)
    return time.perf_counter() - start


def run(ctx):
    from testsupport.aptrepo import Deb, HttpServer, Keyring, Repository
    from testsupport.aptworld import InstallWorld, tool_env

    ctx.heading(f"install and remove {COUNT} packages from loopback http into a private root")
    base = ctx.tmpdir("install")
    keyring = Keyring(os.path.join(base, "gnupg"))
    try:
        repo = Repository(os.path.join(base, "repo"))
        repo.add_suite("stable", [
            Deb(name, "1.0", files={f"/usr/share/{name}/data": os.urandom(4096)},
                scripts={"postinst": "#!/bin/sh\nexit 0\n"})
            for name in NAMES], keyring=keyring)
        with HttpServer(repo.root) as server:
            worlds = {}
            for who in ("ours", "apt-get"):
                world = InstallWorld(tempfile.mkdtemp(prefix=who + "-", dir=base))
                world.trust(keyring)
                world.add_source("bench", f"deb {server.url}/ stable main")
                world.update()
                worlds[who] = world
            ratios, times = [], {"ours": [], "apt-get": []}
            for _ in range(ROUNDS):
                for world in worlds.values():
                    world.empty_archives()
                w = worlds["ours"]
                ours = timed([benchlib.PYTHON, "-B", "-c", CHILD,
                              os.path.dirname(os.path.abspath(__file__)), ctx.build_dir,
                              *NAMES], dict(os.environ, **w.env))
                w = worlds["apt-get"]
                env = tool_env(**w.env)
                ref = timed(["apt-get", "install", "-y", "-q", *NAMES], env)
                ref += timed(["apt-get", "remove", "-y", "-q", *NAMES], env)
                for world in worlds.values():
                    if world.installed():
                        sys.exit("a contender left packages installed")
                times["ours"].append(ours)
                times["apt-get"].append(ref)
                ratios.append(ours / ref)
    finally:
        keyring.close()
    ctx.note(f"{ROUNDS} rounds, the contenders taking turns; medians")
    ctx.table([
        ["apt_pkg: commit install + commit remove",
         f"{statistics.median(times['ours']) * 1000:.0f}"],
        ["apt-get install + apt-get remove", f"{statistics.median(times['apt-get']) * 1000:.0f}"],
    ], ["contender", "ms"])
    ctx.goal("install and remove, ours / apt-get",
             benchlib.within(statistics.median(ratios), 1.1))


if __name__ == "__main__":
    sys.exit(f"run the benchmarks with: {benchlib.PYTHON} bench/run.py --build-dir BUILD_DIR")
