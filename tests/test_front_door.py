"""The Makefile's targets as a user meets them: the tour (quiet build, this
machine's package cache, no stray exception) and install/uninstall into a
DESTDIR."""

import os
import re
import subprocess
import sys
import sysconfig

from testsupport.paths import BUILD_DIR, REPO


def make(*args):
    # Our own APT_CONFIG (the tests' package world) is not this machine's;
    # the make that runs the tests may pass a job server this one lacks.
    dropped = ("APT_CONFIG", "DESTDIR", "MAKEFLAGS", "MFLAGS", "MAKELEVEL")
    full_env = {k: v for k, v in os.environ.items() if k not in dropped}
    return subprocess.run(["make", "JOBS=2", f"BUILD={BUILD_DIR}", *args], cwd=REPO,
                          env=full_env, capture_output=True, text=True, timeout=600,
                          stdin=subprocess.DEVNULL)


def test_tour_builds_quietly_and_shows_the_package_cache():
    proc = make("demo")
    assert proc.returncode == 0, proc.stdout + proc.stderr
    out = proc.stdout + proc.stderr
    assert out.startswith("apt_pkg "), out[:2000]
    assert "Built target" not in out and "%]" not in out
    assert "\n== the package cache of this machine\n" in out
    counts = re.search(r"\n  (\d+) packages known, (\d+) installed, (\d+) upgradable\n", out)
    assert counts and int(counts[2]) > 0
    assert len(re.findall(r"^  installed  \S+ \S+$", out, re.MULTILINE)) == 2
    # The tour shows some refusals on purpose, each with its title; the
    # interface section shows none, and nothing fails.
    assert "Traceback" not in out
    interface = out[out.index("\n== orrery.interface"):]
    interface = interface[:interface.index("\n==", 1)]
    assert "Error" not in interface and "adapt'" not in interface, interface


def test_tour_shows_the_build_output_when_the_build_fails(tmp_path):
    proc = make("demo", f"BUILD={tmp_path / 'build'}",
                "CMAKE_ARGS=-DCMAKE_CXX_COMPILER=/nonexistent/c++")
    assert proc.returncode != 0
    assert "/nonexistent/c++" in proc.stdout + proc.stderr
    assert "apt_pkg " not in proc.stdout


def tree(root):
    return sorted(os.path.relpath(os.path.join(here, n), root)
                  for here, dirs, files in os.walk(root) for n in dirs + files)


def test_uninstall_removes_exactly_what_install_put_in_place(tmp_path):
    dest = tmp_path / "dest"
    record = tmp_path / "record"
    site = dest / sysconfig.get_path("platlib").lstrip("/")
    # What was there before, the install's own directories among it.
    site.mkdir(parents=True)
    (site / "other.py").write_text("OTHER = 1\n")
    subprocess.run([sys.executable, "-m", "compileall", "-q", str(site / "other.py")],
                   check=True, env={k: v for k, v in os.environ.items()
                                    if k != "PYTHONDONTWRITEBYTECODE"})
    (dest / "usr/local/bin").mkdir(parents=True)
    (dest / "usr/local/bin/keep").write_text("mine\n")
    before = tree(dest)

    proc = make("install", f"DESTDIR={dest}", f"INSTALL_RECORD={record}")
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert (site / "dbus" / "__init__.py").is_file()
    # The installed copy is complete by itself; running it caches byte code
    # beside its Python files.
    check = subprocess.run(
        [sys.executable, "-I", "-S", "-c",
         f"import sys; sys.path.insert(0, {str(site)!r}); import compileall; "
         f"compileall.compile_dir({str(site)!r}, quiet=1); "
         "import apt_pkg, apt_inst, dbus, orrery.interface, _reader, PAM, portolan; "
         "print(apt_pkg.__file__, dbus.__file__)"],
        capture_output=True, text=True,
        env={k: v for k, v in os.environ.items() if k != "PYTHONDONTWRITEBYTECODE"})
    assert check.returncode == 0, check.stderr
    assert all(p.startswith(str(site)) for p in check.stdout.split())
    assert any(p.endswith(".pyc") for p in tree(site / "dbus"))

    proc = make("uninstall", f"INSTALL_RECORD={record}")
    assert proc.returncode == 0, proc.stdout + proc.stderr
    after = tree(dest)
    assert after == before
    assert (dest / "usr/local/bin/keep").read_text() == "mine\n"

    # Nothing recorded any more: a second uninstall says so and removes nothing.
    proc = make("uninstall", f"INSTALL_RECORD={record}")
    assert proc.returncode != 0 and "nothing recorded" in proc.stderr
    assert tree(dest) == before


def test_uninstall_keeps_a_directory_someone_else_filled(tmp_path):
    dest = tmp_path / "dest"
    record = tmp_path / "record"
    assert make("install", f"DESTDIR={dest}", f"INSTALL_RECORD={record}").returncode == 0
    site = dest / sysconfig.get_path("platlib").lstrip("/")
    (site / "dbus" / "theirs.txt").write_text("not ours\n")
    proc = make("uninstall", f"INSTALL_RECORD={record}")
    assert proc.returncode == 0
    assert tree(site) == ["dbus", "dbus/theirs.txt"]
    assert "Kept " + str(site / "dbus") in proc.stdout


def test_uninstall_removes_every_install_made_with_one_record(tmp_path):
    # A second install elsewhere (a staging DESTDIR, say) does not make
    # make uninstall forget the first one.
    record = tmp_path / "record"
    first, second = tmp_path / "first", tmp_path / "second"
    for dest in (first, second):
        dest.mkdir()
        proc = make("install", f"DESTDIR={dest}", f"INSTALL_RECORD={record}")
        assert proc.returncode == 0, proc.stdout + proc.stderr
    proc = make("uninstall", f"INSTALL_RECORD={record}")
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert tree(first) == [] and tree(second) == []
