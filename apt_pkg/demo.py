"""The fetcher: files fetched from a loopback HTTP server with a progress
object that draws a one-line progress bar.  Then a package installed and
purged with DepCache.commit into a temporary root of its own, from a
loopback repository, with the same bar and a line per install step."""

import hashlib
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time
from typing import TextIO

import apt_pkg

FILES = 8
SIZE = 128 * 1024
# Loopback is too fast to watch: limit the download (kB/s).
LIMIT = "512"


def human(n: float) -> str:
    for unit in ("B", "kB", "MB"):
        if n < 1000:
            return f"{n:.0f} {unit}" if unit == "B" else f"{n:.1f} {unit}"
        n /= 1000
    return f"{n:.1f} GB"


class BarProgress:
    """One line: bar, percent, bytes, rate, items; one line per file done."""

    WIDTH = 24
    # Set by the fetcher before each call.
    current_bytes = current_cps = total_bytes = 0.0
    current_items = total_items = 0

    def __init__(self, out: TextIO = sys.stdout) -> None:
        self.out = out
        self.tty = out.isatty()
        self.drawn = ""
        self.shown_at = -1
        self.rate = 0.0
        self.mark: tuple[float, float] | None = None

    def _clear(self) -> None:
        if self.tty and self.drawn:
            self.out.write("\r" + " " * len(self.drawn) + "\r")
            self.drawn = ""

    def done(self, desc: apt_pkg.AcquireItemDesc) -> None:
        self._clear()
        size = desc.owner.filesize if desc.owner else 0
        self.out.write(f"  Get: {desc.shortdesc} ({human(size)})\n")
        self.out.flush()

    def fail(self, desc: apt_pkg.AcquireItemDesc) -> None:
        self._clear()
        why = desc.owner.error_text if desc.owner else ""
        self.out.write(f"  Err: {desc.shortdesc}: {why}\n")

    def pulse(self, acquire: apt_pkg.Acquire) -> bool:
        total = self.total_bytes + self.total_items
        percent = 100.0 * (self.current_bytes + self.current_items) / total if total else 0
        filled = int(self.WIDTH * percent / 100)
        # The library measures current_cps over several seconds; the
        # bar measures its own over the last half second.
        now = time.monotonic()
        if self.mark is None:
            self.mark = (now, self.current_bytes)
        elif now - self.mark[0] >= 0.5:
            self.rate = (self.current_bytes - self.mark[1]) / (now - self.mark[0])
            self.mark = (now, self.current_bytes)
        self.rate = self.current_cps or self.rate
        line = (f"  [{'#' * filled}{'.' * (self.WIDTH - filled)}] {percent:3.0f}%  "
                f"{human(self.current_bytes)}/{human(self.total_bytes)}  "
                f"{human(self.rate)}/s  {self.current_items}/{self.total_items} items")
        if self.tty:
            self.out.write("\r" + line.ljust(len(self.drawn)))
            self.drawn = line
        elif int(percent) // 25 != self.shown_at:
            # Not a terminal: a line at each quarter, not one per pulse.
            self.shown_at = int(percent) // 25
            self.out.write(line + "\n")
        self.out.flush()
        return True

    def stop(self) -> None:
        self._clear()


class LineInstallProgress:
    """One line per status line of the package manager ("pmstatus:
    package:percent:text"), read from a pipe the installing child writes."""

    def __init__(self, out: TextIO = sys.stdout) -> None:
        self.out = out
        self.read, fd = os.pipe()
        self.writefd: int | None = fd
        self.buffer = b""

    def start_update(self) -> None:
        if self.writefd is not None:
            os.close(self.writefd)
        self.writefd = None

    def update_interface(self) -> None:
        ready, _, _ = select.select([self.read], [], [], 0.1)
        if not ready:
            return
        data = os.read(self.read, 4096)
        self.buffer += data
        *lines, self.buffer = self.buffer.split(b"\n")
        for line in lines:
            kind, _, rest = line.decode(errors="replace").partition(":")
            if kind == "pmstatus":
                package, percent, text = rest.split(":", 2)
                self.out.write(f"  {float(percent):5.1f}%  {package}: {text}\n")
        self.out.flush()

    def finish_update(self) -> None:
        self.update_interface()
        os.close(self.read)


def install_child(name: str) -> int:
    """In a process whose APT_CONFIG names the private world: install name
    with its dependency, then purge both."""
    apt_pkg.init()
    for purge in (False, True):
        cache = apt_pkg.Cache(None)
        dc = apt_pkg.DepCache(cache)
        if purge:
            print(f"\n  purging {name} and what it pulled in")
            for pkg in cache.packages:
                if pkg.current_ver is not None:
                    dc.mark_delete(pkg, True)
        else:
            print(f"  installing {name}")
            dc.mark_install(cache[name])
        print(f"  {dc.inst_count} to install, {dc.del_count} to remove")
        if not dc.commit(BarProgress(), LineInstallProgress()):
            print("  commit() failed")
            return 1
    return 0


def install_demo() -> int:
    from testsupport.aptrepo import Deb, HttpServer, Keyring, Repository
    from testsupport.aptworld import InstallWorld

    print("\n== installing into a private root (apt_pkg.DepCache.commit)")
    tmp = tempfile.mkdtemp(prefix="quillon-install-demo-")
    keyring = None
    try:
        keyring = Keyring(os.path.join(tmp, "gnupg"))
        repo = Repository(os.path.join(tmp, "repo"))
        repo.add_suite("stable", [
            Deb("greeting", "1.0", fields={"Depends": "greeting-data"},
                files={"/usr/share/greeting/hello": b"hello\n"}),
            Deb("greeting-data", "1.0", files={"/usr/share/greeting/data": os.urandom(65536)}),
        ], keyring=keyring)
        world = InstallWorld(os.path.join(tmp, "root"))
        world.trust(keyring)
        with HttpServer(repo.root) as server:
            world.add_source("demo", f"deb {server.url}/ stable main")
            world.update()
            env = dict(os.environ, **world.env)
            rc = subprocess.run([sys.executable, os.path.abspath(__file__), "--install",
                                 "greeting"], env=env).returncode
        print(f"  status file lists installed: {world.installed() or 'nothing'}")
        return rc
    finally:
        if keyring is not None:
            keyring.close()
        shutil.rmtree(tmp, ignore_errors=True)


def main() -> int:
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    from testsupport.aptrepo import HttpServer

    apt_pkg.init()
    apt_pkg.config.set("Acquire::http::Dl-Limit", LIMIT)
    # Writing into a private temporary directory as root.
    apt_pkg.config.set("APT::Sandbox::User", "root")

    print("\n== fetching over loopback http (apt_pkg.Acquire)")
    tmp = tempfile.mkdtemp(prefix="quillon-fetch-demo-")
    try:
        served = os.path.join(tmp, "served")
        dest = os.path.join(tmp, "dest")
        os.makedirs(served)
        os.makedirs(dest)
        hashes = {}
        for i in range(FILES):
            name = f"part-{i + 1}.bin"
            data = os.urandom(SIZE)
            with open(os.path.join(served, name), "wb") as f:
                f.write(data)
            hashes[name] = "SHA256:" + hashlib.sha256(data).hexdigest()
        with HttpServer(served) as server:
            acquire = apt_pkg.Acquire(BarProgress())
            files = [apt_pkg.AcquireFile(acquire, f"{server.url}/{name}", hash=h, size=SIZE,
                                         descr=f"{server.url}/{name}", short_descr=name,
                                         destdir=dest)
                     for name, h in sorted(hashes.items())]
            files.append(apt_pkg.AcquireFile(acquire, f"{server.url}/no-such-file",
                                             short_descr="no-such-file", destdir=dest))
            print(f"  {len(files)} files queued, {human(acquire.total_needed)} to fetch "
                  f"at {LIMIT} kB/s")
            result = acquire.run(100000)
        done = sum(f.status == f.STAT_DONE for f in files)
        names = {apt_pkg.Acquire.RESULT_CONTINUE: "RESULT_CONTINUE",
                 apt_pkg.Acquire.RESULT_FAILED: "RESULT_FAILED",
                 apt_pkg.Acquire.RESULT_CANCELLED: "RESULT_CANCELLED"}
        print(f"  run() -> {names[result]}: {done} fetched and verified, "
              f"{len(files) - done} failed")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return install_demo()


if __name__ == "__main__":
    if sys.argv[1:2] == ["--install"]:
        sys.exit(install_child(sys.argv[2]))
    sys.exit(main())
