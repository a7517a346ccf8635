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
