"""Real installs into a private root: the world's dpkg wrapper, the package
manager and its Python hooks, the install-progress bridge, OrderList and
DepCache.commit."""

import pytest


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
