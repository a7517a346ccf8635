"""Real installs into a private root: the world's dpkg wrapper, the package
manager and its Python hooks, the install-progress bridge, OrderList and
DepCache.commit."""

import pytest

from testsupport.child import run_python


def steps(world):
    log = world.root / "var/log/steps/log"
    return log.read_text().splitlines() if log.exists() else []


def test_apt_get_installs_into_the_private_root(install_world):
    install_world.tool("apt-get", "install", "-y", "-q", "tool")
    assert install_world.installed() == {"tool": "1.0", "libone": "1.0", "libtwo": "2.0"}
    assert (install_world.root / "usr/share/tool/data").read_text() == "tool 1.0\n"
    assert "tool postinst configure " in steps(install_world)
    install_world.tool("apt-get", "purge", "-y", "-q", "tool", "libone", "libtwo")
    assert install_world.installed() == {}
    assert not (install_world.root / "usr/share/tool/data").exists()
    assert "tool prerm remove" in steps(install_world)


# Opens the world's cache in a child and marks tool for installation.
PROLOGUE = """
import os, apt_pkg
apt_pkg.init()
cache = apt_pkg.Cache(None)
dc = apt_pkg.DepCache(cache)
dc.mark_install(cache["tool"])
"""


def fetch_and_install(drop):
    """A child snippet: queue the archives with get_archives, optionally
    dropping the manager, source list and records before the fetch, then
    run the fetch and install with a status pipe."""
    return PROLOGUE + f"""
fetcher = apt_pkg.Acquire()
sources = apt_pkg.SourceList()
sources.read_main_list()
recs = apt_pkg.PackageRecords(cache)
pm = apt_pkg.PackageManager(dc)
queued = pm.get_archives(fetcher, sources, recs)
if {drop!r}:
    del sources, recs
    import gc; gc.collect()
run = fetcher.run()
done = [(i.status, os.path.basename(i.destfile)) for i in fetcher.items]
if {drop!r}:
    del fetcher
    import gc; gc.collect()
r, w = os.pipe()
res = pm.do_install(w)
os.close(w)
status = os.read(r, 1 << 20).decode()
result = dict(queued=queued, run=run, done=sorted(done), res=res, status=status)
"""


@pytest.mark.parametrize("drop", [False, True], ids=["kept", "dropped-before-run"])
def test_get_archives_fetches_and_do_install_installs(install_world, drop):
    install_world.empty_archives()
    r = run_python(fetch_and_install(drop), env=install_world.env)
    res = r.result
    assert res["queued"] is True
    assert res["run"] == 0  # RESULT_CONTINUE
    assert res["done"] == [[2, "libone_1.0_all.deb"], [2, "libtwo_2.0_all.deb"],
                           [2, "tool_1.0_all.deb"]]
    assert res["res"] == 0  # RESULT_COMPLETED
    assert install_world.installed() == {"tool": "1.0", "libone": "1.0", "libtwo": "2.0"}
    lines = res["status"].splitlines()
    assert any(line.startswith("pmstatus:tool:") for line in lines)
    assert "tool postinst configure " in steps(install_world)


def test_result_constants_and_default_manager_steps():
    import apt_pkg

    assert (apt_pkg.PackageManager.RESULT_COMPLETED, apt_pkg.PackageManager.RESULT_FAILED,
            apt_pkg.PackageManager.RESULT_INCOMPLETE) == (0, 1, 2)
    assert issubclass(apt_pkg.PackageManager, apt_pkg._PackageManager)


# Progress objects for commit, recording what they are told.
PROGRESS = """
import os, signal, sys, apt_pkg

class Fetch:
    def __init__(self, cancel=False):
        self.cancel, self.fetched = cancel, []
    def fetch(self, item):
        self.fetched.append(item.shortdesc)
    def pulse(self, owner):
        return not self.cancel

class Install:
    def __init__(self):
        self.read, self.writefd = os.pipe()
        self.calls = []
    def start_update(self):
        self.calls.append("start_update")
    def update_interface(self):
        if "update_interface" not in self.calls:
            self.calls.append("update_interface")
        import time; time.sleep(0.01)
    def finish_update(self):
        self.calls.append("finish_update")
    def status(self):
        os.close(self.writefd)
        return os.read(self.read, 1 << 20).decode().splitlines()

class Raising:
    def __getattr__(self, name):
        if name in ("fork", "wait_child", "waitChild", "writefd"):
            raise AttributeError(name)
        def hook(*args):
            raise RuntimeError("hook " + name)
        return hook

def commit_marks(fetch, install, *names, delete=False, purge=False):
    apt_pkg.init()
    cache = apt_pkg.Cache(None)
    dc = apt_pkg.DepCache(cache)
    for name in names:
        if delete:
            dc.mark_delete(cache[name], purge)
        else:
            dc.mark_install(cache[name])
    return dc.commit(fetch, install)
"""


def test_commit_installs_removes_and_purges(install_world):
    install_world.empty_archives()
    r = run_python(PROGRESS + """
fetch, install = Fetch(), Install()
ok = commit_marks(fetch, install, "tool")
status = install.status()
removed = commit_marks(Fetch(), Install(), "tool", "libone", "libtwo", delete=True)
result = dict(ok=ok, fetched=sorted(fetch.fetched), calls=install.calls, status=status,
              removed=removed)
""", env=install_world.env)
    res = r.result
    assert res["ok"] is True
    assert res["fetched"] == ["libone", "libtwo", "tool"]
    assert res["calls"] == ["start_update", "update_interface", "finish_update"]
    assert any(line.startswith("pmstatus:tool:") for line in res["status"])
    assert "got fd: " in r.stdout
    assert res["removed"] is True
    assert install_world.installed() == {}
    assert "tool prerm remove" in steps(install_world)
    # Removed, not purged: dpkg keeps the packages as config-files.
    assert "Status: deinstall ok config-files" in install_world.status.read_text()
    r = run_python(PROGRESS + """
result = commit_marks(Fetch(), Install(), "tool", "libone", "libtwo", delete=True,
                      purge=True)
""", env=install_world.env)
    assert r.result is True
    assert "Package: tool" not in install_world.status.read_text()
    assert "tool postrm purge" in steps(install_world)


@pytest.mark.parametrize("snippet, expected, installed", [
    pytest.param("result = commit_marks(Fetch(cancel=True), Install(), 'tool')",
                 False, {}, id="cancelling-pulse"),
    pytest.param("result = commit_marks(Raising(), Raising(), 'tool')",
                 True, {"tool": "1.0", "libone": "1.0", "libtwo": "2.0"},
                 id="raising-progress"),
    pytest.param("""
class Killing(Install):
    def update_interface(self):
        os.kill(self.child_pid, signal.SIGKILL)
result = commit_marks(Fetch(), Killing(), 'tool')
""", False, None, id="child-killed"),
    pytest.param("""
class Forking(Install):
    def fork(self):
        return os.fork()
    def wait_child(self):
        self.calls.append(self.child_pid)
        return os.waitstatus_to_exitcode(os.waitpid(self.child_pid, 0)[1])
forking = Forking()
result = commit_marks(Fetch(), forking, 'tool')
assert forking.calls[0] == "start_update" and forking.calls[1] > 0, forking.calls
""", True, {"tool": "1.0", "libone": "1.0", "libtwo": "2.0"}, id="custom-fork-and-wait"),
    pytest.param("""
class Odd(Install):
    def wait_child(self):
        os.waitpid(self.child_pid, 0)
        return 7
result = commit_marks(Fetch(), Odd(), 'tool')
""", False, None, id="wait-child-answers-no-order-result"),
    pytest.param("""
class NoFork(Install):
    def fork(self):
        return -1
result = commit_marks(Fetch(), NoFork(), 'tool')
""", False, {}, id="failed-fork"),
    pytest.param("""
class Waiting(Install):
    def wait_child(self):
        return "later"
waiting = Waiting()
result = commit_marks(Fetch(), waiting, 'tool')
os.waitpid(waiting.child_pid, 0)
""", False, None, id="unparsable-wait-child"),
])
def test_commit_ends_cleanly(install_world, snippet, expected, installed):
    install_world.empty_archives()
    r = run_python(PROGRESS + snippet, env=install_world.env)
    assert r.result is expected
    if installed is not None:
        assert install_world.installed() == installed


def test_failing_maintainer_script_is_a_failure(install_world):
    r = run_python(PROGRESS + "result = commit_marks(Fetch(), Install(), 'failing')",
                   env=install_world.env)
    assert r.result is False
    assert "failing on purpose" in r.stderr
    assert "Status: install ok half-configured" in install_world.status.read_text()


def test_unauthenticated_archives_are_refused(make_install_world):
    world = make_install_world("loose", suite="loose",
                               extra='Acquire::AllowInsecureRepositories "true";\n')
    world.update()
    snippet = PROGRESS + """
try:
    result = commit_marks(Fetch(), Install(), "unsigned-pkg")
except apt_pkg.Error as e:
    result = str(e)
"""
    r = run_python(snippet, env=world.env)
    assert "not trusted: unsigned-pkg" in r.result
    assert world.installed() == {}
    world.write_config('Acquire::AllowInsecureRepositories "true";\n'
                       'APT::Get::AllowUnauthenticated "true";\n')
    assert run_python(snippet, env=world.env).result is True
    assert world.installed() == {"unsigned-pkg": "1.0"}


RECORDING = """
import apt_pkg
apt_pkg.init()
apt_pkg.config.set("PackageManager::Configure", "all")
cache = apt_pkg.Cache(None)
dc = apt_pkg.DepCache(cache)
dc.mark_install(cache["top"])

class Recording(apt_pkg.PackageManager):
    calls = []
    def install(self, pkg, filename):
        self.calls.append(["Inst", pkg.name])
    def configure(self, pkg):
        self.calls.append(["Conf", pkg.name])
        return 1
    def remove(self, pkg, purge):
        self.calls.append(["Remv", pkg.name])
        return True
    def go(self, status_fd):
        self.calls.append(["go", status_fd])
        return True

pm = Recording(dc)
fetcher = apt_pkg.Acquire()
sources = apt_pkg.SourceList()
sources.read_main_list()
pm.get_archives(fetcher, sources, apt_pkg.PackageRecords(cache))
fetcher.run()
res = pm.do_install(7)
result = dict(res=res, calls=Recording.calls)
"""


def test_subclass_steps_follow_the_library_order(install_world):
    expected = [line.split()[:2] for line in
                install_world.tool("apt-get", "-s", "-o", "PackageManager::Configure=all",
                                   "install", "top").splitlines()
                if line.startswith(("Inst ", "Conf "))]
    r = run_python(RECORDING, env=install_world.env)
    assert r.result["res"] == 0
    calls = r.result["calls"]
    assert [c for c in calls if c[0] != "go"] == expected
    assert ["go", 7] in calls
    assert install_world.installed() == {}


@pytest.mark.parametrize("body, answer", [
    pytest.param("return None", 0, id="none-is-success"),
    pytest.param("raise RuntimeError('refused')", 1, id="raising-fails"),
    pytest.param("return 0", 1, id="false-fails"),
])
def test_subclass_answers(install_world, body, answer):
    r = run_python(RECORDING.replace(
        'self.calls.append(["Inst", pkg.name])',
        f'self.calls.append(["Inst", pkg.name]); {body}'), env=install_world.env, check=False)
    assert r.result["res"] == answer, r.stderr
    if "raise" in body:
        assert "Error in function: install" in r.stderr
        assert "RuntimeError: refused" in r.stderr


def test_base_steps_install_for_real(install_world):
    r = run_python(RECORDING.replace("class Recording(apt_pkg.PackageManager):", """
class Recording(apt_pkg.PackageManager):
    calls = []
    def go(self, status_fd):
        self.calls.append(["go", status_fd])
        return super().go(-1)
    def configure(self, pkg):
        return super().configure(pkg)
    def install(self, pkg, filename):
        return super().install(pkg, filename)
class Unused:""", 1), env=install_world.env)
    assert r.result["res"] == 0
    assert install_world.installed() == {"top": "1.0", "mid": "1.0", "bottom": "1.0"}


ORDER = """
import apt_pkg
apt_pkg.init()
cache = apt_pkg.Cache(None)
dc = apt_pkg.DepCache(cache)
names = {names!r}
for name in names:
    dc.mark_install(cache[name])
lst = apt_pkg.OrderList(dc)
for name in names:
    lst.append(cache[name])
getattr(lst, "order_" + {mode!r})()
result = [p.name for p in lst] + [f"{{n}} {{lst.score(cache[n])}}" for n in names]
"""


@pytest.mark.parametrize("mode", ["critical", "unpack", "configure"])
@pytest.mark.parametrize("names", [
    pytest.param(["top", "mid", "bottom"], id="pre-depends-chain"),
    pytest.param(["tool", "libtwo", "libone", "failing"], id="depends"),
])
def test_orderings_match_the_library(install_world, mode, names):
    import subprocess
    from testsupport.aptworld import tool_env
    from testsupport.paths import BUILD_DIR

    ref = subprocess.run([str(BUILD_DIR / "apt_pkg" / "order_record"), mode, *names],
                         env=tool_env(**install_world.env), capture_output=True, text=True,
                         check=True).stdout.splitlines()
    r = run_python(ORDER.format(names=names, mode=mode), env=install_world.env)
    assert r.result == ref


def test_missing_archive_keeps_the_package(make_install_world):
    world = make_install_world("gone", suite="gone")
    r = run_python(PROGRESS + """
apt_pkg.init()
cache = apt_pkg.Cache(None)
dc = apt_pkg.DepCache(cache)
dc.mark_install(cache["vanished"])
install = Install()
result = [dc.commit(Fetch(), install), install.calls, dc.marked_install(cache["vanished"])]
""", env=world.env)
    assert r.result == [False, [], False]
    assert world.installed() == {}
