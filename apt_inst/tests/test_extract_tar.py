"""TarFile.extractall never writes outside its root, and cut-short or
hostile tar streams fail cleanly."""

import os
import stat
import subprocess
import tarfile
import textwrap

import pytest

import apt_inst
import apt_pkg

from archive_builders import TarBuilder, make_ar, make_deb
from testsupport.child import run_python

# Each builds a tar stream against the sandbox's outside directory.
HOSTILE = {
    "dot-dot name": lambda out: TarBuilder().file("../escape", b"x"),
    "dot-dot inside a name": lambda out: TarBuilder().dir("a/").file("a/../../escape", b"x"),
    "absolute name": lambda out: TarBuilder().file(f"{out}/escape", b"x"),
    "write through an absolute symlink":
        lambda out: TarBuilder().symlink("link", str(out)).file("link/victim", b"evil"),
    "write through a relative symlink":
        lambda out: TarBuilder().symlink("link", "../outside").file("link/victim", b"evil"),
    "directory through a symlink":
        lambda out: TarBuilder().symlink("link", str(out)).dir("link/newdir/"),
    "symlink through a symlink":
        lambda out: TarBuilder().symlink("link", str(out)).symlink("link/s", "/"),
    "hard link to a dot-dot name":
        lambda out: TarBuilder().hardlink("h", "../outside/victim"),
    "hard link to an absolute name":
        lambda out: TarBuilder().hardlink("h", f"{out}/victim"),
    "hard link through a symlink":
        lambda out: TarBuilder().symlink("link", str(out)).hardlink("h", "link/victim"),
    "hard link placed through a symlink":
        lambda out: TarBuilder().file("f", b"x").symlink("link", str(out)).hardlink("link/h", "f"),
    "directory written in, then made a symlink":
        lambda out: TarBuilder().dir("d/").file("d/a", b"x").symlink("d", str(out))
        .file("d/victim", b"evil"),
}


@pytest.mark.parametrize("build", HOSTILE.values(), ids=HOSTILE.keys())
def test_hostile_entry_is_refused(sandbox, build):
    path = sandbox.work / "hostile.deb"
    path.write_bytes(make_deb(build(sandbox.outside).bytes()))
    with pytest.raises(apt_pkg.Error, match="^E:"):
        apt_inst.DebFile(str(path)).data.extractall(str(sandbox.root))
    assert sandbox.check()


def test_existing_symlink_is_replaced_not_written_through(sandbox):
    os.symlink(sandbox.outside / "victim", sandbox.root / "victim")
    os.link(sandbox.outside / "victim", sandbox.root / "hardlinked")
    tar = TarBuilder().file("victim", b"new\n").file("hardlinked", b"new too\n")
    path = sandbox.work / "replace.deb"
    path.write_bytes(make_deb(tar.bytes()))
    assert apt_inst.DebFile(str(path)).data.extractall(str(sandbox.root)) is True
    assert not os.path.islink(sandbox.root / "victim")
    assert (sandbox.root / "victim").read_bytes() == b"new\n"
    assert (sandbox.root / "hardlinked").read_bytes() == b"new too\n"
    assert sandbox.check()


def test_links_beneath_the_root(sandbox):
    tar = (TarBuilder().dir("./").dir("./d/").file("./d/f", b"data", mode=0o640)
           .hardlink("./d/h", "./d/f").symlink("./d/abs", "/etc/passwd")
           .symlink("./d/up", "../../../outside/victim").file("./deep/er/file", b"x"))
    path = sandbox.work / "links.deb"
    path.write_bytes(make_deb(tar.bytes()))
    assert apt_inst.DebFile(str(path)).data.extractall(str(sandbox.root)) is True
    d = sandbox.root / "d"
    assert os.path.samefile(d / "f", d / "h")
    assert os.readlink(d / "abs") == "/etc/passwd"
    assert os.readlink(d / "up") == "../../../outside/victim"
    assert stat.S_IMODE(os.stat(d / "f").st_mode) == 0o640
    # Missing parents are made on the way.
    assert (sandbox.root / "deep/er/file").read_bytes() == b"x"
    assert sandbox.check()


def test_root_keeps_its_mode(sandbox):
    os.chmod(sandbox.root, 0o750)
    path = sandbox.work / "root.deb"
    path.write_bytes(make_deb(TarBuilder().dir("./", mode=0o777).file("./f", b"x").bytes()))
    assert apt_inst.DebFile(str(path)).data.extractall(str(sandbox.root)) is True
    assert stat.S_IMODE(os.stat(sandbox.root).st_mode) == 0o750


def test_read_only_directory_is_filled(sandbox):
    tar = TarBuilder().dir("ro/", mode=0o555).file("ro/inside", b"x")
    path = sandbox.work / "ro.deb"
    path.write_bytes(make_deb(tar.bytes()))
    assert apt_inst.DebFile(str(path)).data.extractall(str(sandbox.root)) is True
    assert stat.S_IMODE(os.stat(sandbox.root / "ro").st_mode) == 0o555
    assert (sandbox.root / "ro/inside").read_bytes() == b"x"


class TestCutShort:
    """A member whose data the stream does not hold: no byte that was not
    read may come back."""

    @pytest.fixture
    def stream(self, tmp_path):
        data = bytes(range(256)) * 400  # 102400 bytes
        tar = TarBuilder().file("first", b"one").file("big", data).bytes()
        # Header of first (512), its data block (512), header of big (512),
        # then 60000 of big's bytes.
        path = tmp_path / "short.tar"
        path.write_bytes(tar[:1536 + 60000])
        return apt_inst.TarFile(str(path), comp="")

    def test_extractdata(self, stream):
        assert stream.extractdata("first") == b"one"
        with pytest.raises(apt_pkg.Error):
            stream.extractdata("big")

    def test_go(self, stream):
        seen = []
        with pytest.raises(apt_pkg.Error):
            stream.go(lambda m, d: seen.append((m.name, d)))
        assert seen == [("first", b"one")]

    def test_extractall(self, stream, tmp_path):
        root = tmp_path / "root"
        root.mkdir()
        with pytest.raises(apt_pkg.Error):
            stream.extractall(str(root))
        written = (root / "big").read_bytes()
        assert written == (bytes(range(256)) * 400)[:len(written)]

    def test_size_field_beyond_the_file(self, tmp_path):
        tar = bytearray(TarBuilder().file("f", b"tiny").bytes())
        # Claim 4 GiB of data in the header (octal size field at 124) and
        # fix the checksum (at 148).
        tar[124:136] = b"%011o\0" % (4 * 2**30)
        tar[148:156] = b" " * 8
        tar[148:156] = b"%06o\0 " % sum(tar[:512])
        path = tmp_path / "liar.tar"
        path.write_bytes(bytes(tar))
        stream = apt_inst.TarFile(str(path), comp="")
        for call in (lambda: stream.extractdata("f"), lambda: stream.go(lambda m, d: None)):
            with pytest.raises(apt_pkg.Error):
                call()


def test_corrupt_header(tmp_path):
    tar = bytearray(TarBuilder().file("f", b"data").bytes())
    tar[0:1] = b"g"  # the checksum no longer matches
    path = tmp_path / "corrupt.tar"
    path.write_bytes(bytes(tar))
    with pytest.raises(apt_pkg.Error, match="checksum"):
        apt_inst.TarFile(str(path), comp="").go(lambda m, d: None)


def test_component_walk_when_openat2_is_refused(child_without_openat2, tmp_path):
    """With openat2 filtered out, the per-component walk gives the same
    results: good entries extracted, hostile ones refused."""
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "victim").write_bytes(b"untouched\n")
    cases = {name: make_deb(build(outside).bytes()) for name, build in HOSTILE.items()}
    good = make_deb(TarBuilder().dir("./d/").file("./d/f", b"data").symlink("./d/s", "f")
                    .hardlink("./d/h", "./d/f").file("./x/y/z", b"deep").bytes())
    for name, data in list(cases.items()) + [("good", good)]:
        (tmp_path / (name.replace(" ", "_") + ".deb")).write_bytes(data)
    result = child_without_openat2(f"""
        import os, apt_inst, apt_pkg
        result = {{}}
        for name in os.listdir({str(tmp_path)!r}):
            if not name.endswith(".deb"):
                continue
            root = os.path.join({str(tmp_path)!r}, "root-" + name)
            os.mkdir(root)
            try:
                result[name] = apt_inst.DebFile(os.path.join({str(tmp_path)!r}, name)).data.extractall(root)
            except apt_pkg.Error as e:
                result[name] = str(e)
    """)
    assert result.pop("good.deb") is True
    assert all(str(v).startswith("E:") for v in result.values()), result
    assert len(result) == len(HOSTILE)
    good_root = tmp_path / "root-good.deb"
    assert (good_root / "d/f").read_bytes() == b"data"
    assert os.readlink(good_root / "d/s") == "f"
    assert os.path.samefile(good_root / "d/f", good_root / "d/h")
    assert (good_root / "x/y/z").read_bytes() == b"deep"
    assert sorted(os.listdir(outside)) == ["victim"]
    assert (outside / "victim").read_bytes() == b"untouched\n"


# A seccomp filter that answers openat2 with ENOSYS, as older kernels and
# some container runtimes do.  x86-64 only: elsewhere the test is skipped.
SECCOMP_PROLOGUE = textwrap.dedent("""
    import ctypes, errno, os, platform, struct
    if platform.machine() != "x86_64":
        raise SystemExit(77)
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl.argtypes = [ctypes.c_int] + [ctypes.c_ulong] * 4
    AUDIT_ARCH_X86_64, NR_OPENAT2 = 0xC000003E, 437
    def insn(code, jt, jf, k):
        return struct.pack("HBBI", code, jt, jf, k)
    prog = b"".join([
        insn(0x20, 0, 0, 4),                        # load arch
        insn(0x15, 0, 3, AUDIT_ARCH_X86_64),        # not x86-64: allow
        insn(0x20, 0, 0, 0),                        # load syscall number
        insn(0x15, 0, 1, NR_OPENAT2),
        insn(0x06, 0, 0, 0x00050000 | errno.ENOSYS),  # return ENOSYS
        insn(0x06, 0, 0, 0x7FFF0000),               # allow
    ])
    buf = ctypes.create_string_buffer(prog)
    fprog = struct.pack("HxxxxxxQ", len(prog) // 8, ctypes.addressof(buf))
    fprog_buf = ctypes.create_string_buffer(fprog)
    PR_SET_NO_NEW_PRIVS, PR_SET_SECCOMP, SECCOMP_MODE_FILTER = 38, 22, 2
    assert libc.prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
    assert libc.prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, ctypes.addressof(fprog_buf), 0, 0) == 0
    probe = ctypes.create_string_buffer(24)
    assert libc.syscall(NR_OPENAT2, -100, b".", probe, 24) == -1
    assert ctypes.get_errno() == errno.ENOSYS
""")


@pytest.fixture
def child_without_openat2():
    from testsupport.child import run_python

    def run(code):
        res = run_python(SECCOMP_PROLOGUE + textwrap.dedent(code), check=False)
        if res.returncode == 77:
            pytest.skip("the openat2 filter is written for x86-64")
        assert res.returncode == 0, res.stderr
        return res.result
    return run


def test_stream_stops_at_its_size_limit(tmp_path):
    # A tar stream without end blocks is followed by another one: with the
    # first one's size as the limit, none of the second's entries is taken.
    first = TarBuilder().file("inside", b"1").bytes()[:1024]
    second = TarBuilder().file("beyond-the-limit", b"2").bytes()
    path = tmp_path / "two.tar"
    path.write_bytes(first + second)
    for comp in ("", "."):
        tar = apt_inst.TarFile(str(path), 0, len(first), comp)
        seen = []
        with pytest.raises(apt_pkg.Error, match="^E:The tar entry beyond-the-limit runs past "):
            tar.go(lambda m, d: seen.append(m.name))
        assert seen == ["inside"]
        with pytest.raises(apt_pkg.Error):
            tar.extractdata("inside")
    assert len(walk_names(apt_inst.TarFile(str(path), comp=""))) == 2
    # An entry whose data would cross the limit is refused before any of it.
    tar = apt_inst.TarFile(str(path), 0, 1000, "")
    with pytest.raises(apt_pkg.Error, match="^E:The tar entry inside runs past "):
        tar.extractall(str(tmp_path))
    assert not (tmp_path / "inside").exists()


def walk_names(tar):
    seen = []
    tar.go(lambda m, d: seen.append(m.name))
    return seen


def test_package_data_ends_with_its_member(tmp_path):
    data = TarBuilder().file("inside", b"1").bytes()[:1024]
    trailer = TarBuilder().file("from-the-next-member", b"2").bytes()
    path = tmp_path / "runs-on.deb"
    path.write_bytes(make_deb(data) + make_ar([("zz-extra", trailer)])[8:])
    seen = []
    with pytest.raises(apt_pkg.Error):
        apt_inst.DebFile(str(path)).data.go(lambda m, d: seen.append(m.name))
    assert seen == ["inside"]


def test_devices_and_fifos(tmp_path):
    tar = (TarBuilder().device("null-like", tarfile.CHRTYPE, 1, 3)
           .device("disk-like", tarfile.BLKTYPE, 7, 200).device("pipe", tarfile.FIFOTYPE)
           .bytes())
    path = tmp_path / "dev.tar"
    path.write_bytes(tar)
    stream = apt_inst.TarFile(str(path), comp="")
    members = {}
    stream.go(lambda m, d: members.setdefault(m.name, (m, d)))
    chr_, blk, fifo = (members[n][0] for n in ("null-like", "disk-like", "pipe"))
    assert (chr_.ischr(), chr_.isdev(), chr_.major, chr_.minor) == (True, True, 1, 3)
    assert (blk.isblk(), blk.isdev(), blk.major, blk.minor) == (True, True, 7, 200)
    assert (fifo.isfifo(), fifo.isdev(), fifo.isreg()) == (True, True, False)

    root = tmp_path / "root"
    root.mkdir()
    try:
        assert stream.extractall(str(root)) is True
    except apt_pkg.Error as e:
        if "Operation not permitted" in str(e):
            pytest.skip("device nodes cannot be made here")
        raise
    st = os.lstat(root / "null-like")
    assert stat.S_ISCHR(st.st_mode) and os.major(st.st_rdev) == 1 and os.minor(st.st_rdev) == 3
    assert stat.S_IMODE(st.st_mode) == 0o640
    assert stat.S_ISBLK(os.lstat(root / "disk-like").st_mode)
    assert stat.S_ISFIFO(os.lstat(root / "pipe").st_mode)


# Stands in for another process that can write into the extraction root:
# right after each node is made, it is replaced by a symbolic link to the
# file named in SWAP_TARGET.
NODE_SWAPPER = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

int mknodat(int dir, const char *path, mode_t mode, dev_t dev)
{
    int (*real)(int, const char *, mode_t, dev_t) =
        (int (*)(int, const char *, mode_t, dev_t))dlsym(RTLD_NEXT, "mknodat");
    int rc = real(dir, path, mode, dev);
    const char *target = getenv("SWAP_TARGET");
    if (rc == 0 && target != NULL && unlinkat(dir, path, 0) == 0)
        symlinkat(target, dir, path);
    return rc;
}
"""


def test_node_replaced_by_a_symlink_is_not_followed(sandbox):
    """Setting the mode of a FIFO or device node never follows a symbolic
    link put in its place before the mode is set."""
    shim_src = sandbox.work / "swap.c"
    shim_src.write_text(NODE_SWAPPER)
    shim = sandbox.work / "swap.so"
    subprocess.run(["cc", "-shared", "-fPIC", "-o", str(shim), str(shim_src), "-ldl"],
                   check=True, capture_output=True)
    path = sandbox.work / "fifo.tar"
    path.write_bytes(TarBuilder().device("pipe", tarfile.FIFOTYPE, mode=0o4777).bytes())
    victim = sandbox.outside / "victim"
    preload = " ".join(p for p in (os.environ.get("LD_PRELOAD"), str(shim)) if p)
    res = run_python(f"""
        import apt_inst, apt_pkg
        try:
            result = apt_inst.TarFile({str(path)!r}, comp="").extractall({str(sandbox.root)!r})
        except apt_pkg.Error as e:
            result = str(e)
    """, env={"LD_PRELOAD": preload, "SWAP_TARGET": str(victim)})
    assert os.path.islink(sandbox.root / "pipe")
    assert str(res.result).startswith("E:"), res.result
    assert stat.S_IMODE(os.stat(victim).st_mode) == 0o644
    assert sandbox.check()
