"""Fixtures of the apt_inst suite: package archives built with dpkg-deb
from a small tree of real files, and builders for hand-made ar and tar
files."""

import os
import pathlib
import random
import shutil
import subprocess
import sys
import tempfile

import pytest

# The builders of hand-made archives are shared by the test modules.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from archive_builders import CONTROL, TarBuilder  # noqa: E402

COMPRESSIONS = ["gzip", "xz", "zstd", "none"]

# Owner of one file of the tree, so that owners are seen to pass through.
OTHER_UID, OTHER_GID = 4321, 8765
LONG_NAME = "a-name-longer-than-the-hundred-bytes-of-a-tar-header-" + "x" * 60 + ".txt"


def _write(path, data, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)


@pytest.fixture(scope="session")
def package_tree(tmp_path_factory):
    """A package tree with regular files of several sizes (1.5 MB of noise
    among them), an empty file,
    modes with the set-user-ID bit, other owners, relative and absolute
    symbolic links, a hard link, a FIFO, an empty directory and a name too
    long for a plain tar header."""
    root = tmp_path_factory.mktemp("pkgtree") / "tree"
    _write(root / "DEBIAN/control", CONTROL)
    _write(root / "DEBIAN/postinst", b"#!/bin/sh\nexit 0\n", 0o755)
    share = root / "usr/share/sample"
    _write(share / "small.txt", b"small file\n")
    _write(share / "empty", b"")
    # Larger than the extractor's 32 KiB blocks, and not a multiple of 512.
    _write(share / "big.bin", bytes((i * 7 + i // 251) % 256 for i in range(300_001)))
    _write(share / "private", b"only the owner reads this\n", 0o600)
    # Incompressible, so that the data member is over a MiB in every
    # compression: large xz streams take another way through the module.
    _write(share / "noise.bin", random.Random(6).randbytes(1_500_000))
    _write(share / LONG_NAME, b"long name\n")
    _write(root / "usr/bin/sample-tool", b"#!/bin/sh\necho tool\n", 0o4755)
    _write(share / "owned", b"another owner\n")
    os.chown(share / "owned", OTHER_UID, OTHER_GID)
    os.link(share / "small.txt", share / "hardlink.txt")
    os.symlink("small.txt", share / "relative-link")
    os.symlink("/usr/share/sample/big.bin", share / "absolute-link")
    os.mkfifo(share / "fifo")
    (root / "var/lib/sample-empty").mkdir(parents=True)
    os.chmod(root / "var/lib/sample-empty", 0o700)
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            os.utime(os.path.join(dirpath, name), (1_600_000_000, 1_600_000_000),
                     follow_symlinks=False)
    return root


@pytest.fixture(scope="session")
def debs(package_tree, tmp_path_factory):
    """compression name -> a package archive of package_tree built with it."""
    out = tmp_path_factory.mktemp("debs")
    paths = {}
    for comp in COMPRESSIONS:
        path = out / f"sample-{comp}.deb"
        subprocess.run(["dpkg-deb", f"-Z{comp}", "--build", str(package_tree), str(path)],
                       check=True, capture_output=True)
        paths[comp] = path
    return paths


@pytest.fixture(params=COMPRESSIONS)
def deb(request, debs):
    """Each of the package archives in turn."""
    return debs[request.param]


@pytest.fixture
def tar_builder():
    return TarBuilder


@pytest.fixture
def sandbox(tmp_path):
    """An empty extraction root, a directory outside it holding one file,
    and a work directory for the test's archives; check() tells whether
    anything but the root and the work directory changed."""
    work = tmp_path / "work"
    work.mkdir()
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "victim").write_bytes(b"untouched\n")
    root = tmp_path / "root"
    root.mkdir()

    def snapshot():
        found = {}
        for dirpath, dirnames, filenames in os.walk(tmp_path):
            if any(os.path.realpath(dirpath).startswith(os.path.realpath(d))
                   for d in (root, work)):
                continue
            for name in dirnames + filenames:
                path = os.path.join(dirpath, name)
                if os.path.realpath(path) in (os.path.realpath(root), os.path.realpath(work)):
                    continue
                st = os.lstat(path)
                found[path] = (st.st_mode, st.st_size, st.st_mtime_ns)
        return found

    before = snapshot()

    class Sandbox:
        pass

    box = Sandbox()
    box.root = root
    box.work = work  # for the test's own files
    box.outside = outside
    box.check = lambda: snapshot() == before and \
        (outside / "victim").read_bytes() == b"untouched\n"
    return box


@pytest.fixture
def shared_dir():
    """A directory that every user may read and write, for tests that run
    a child as another user."""
    path = tempfile.mkdtemp(prefix="apt-inst-test-")
    os.chmod(path, 0o1777)
    yield pathlib.Path(path)
    shutil.rmtree(path)


NOBODY = 65534


@pytest.fixture
def run_as_nobody(shared_dir):
    """run(code, *args) runs code in /usr/bin/python3 as user 65534 with
    apt_inst and apt_pkg importable, and returns the CompletedProcess.

    The checkout and its build may sit where that user cannot enter (a
    0700 directory such as /root or one made by mktemp -d), so the child
    imports copies of the built modules in the shared directory, and runs
    there.  It is isolated from every other module path (-I -S), so that
    same-named modules elsewhere on the machine cannot stand in."""
    import apt_inst
    import apt_pkg

    modules = shared_dir / "modules"
    modules.mkdir()
    for module in (apt_inst, apt_pkg):
        shutil.copy(module.__file__, modules)
    modules.chmod(0o755)
    prologue = (f"import sys\nsys.path.insert(0, {str(modules)!r})\n"
                "import apt_inst, apt_pkg\n"
                "assert all(m.__file__.startswith(sys.path[0] + '/') for m in (apt_inst, apt_pkg))\n")

    def run(code, *args):
        return subprocess.run(
            ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
             "/usr/bin/python3", "-I", "-S", "-c", prologue + code, *map(str, args)],
            cwd=shared_dir, capture_output=True, text=True, stdin=subprocess.DEVNULL)
    return run
