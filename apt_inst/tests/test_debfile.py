"""DebFile and its tar readers against what dpkg-deb reports and extracts."""

import gc
import io
import os
import random
import subprocess
import tarfile
import time
import weakref

import pytest

import apt_inst
import apt_pkg

from testsupport.child import run_python
from archive_builders import CONTROL, TarBuilder, make_ar, make_deb, tree_of

TYPES = {tarfile.REGTYPE: "isreg", tarfile.AREGTYPE: "isreg", tarfile.LNKTYPE: "islnk",
         tarfile.SYMTYPE: "issym", tarfile.CHRTYPE: "ischr", tarfile.BLKTYPE: "isblk",
         tarfile.DIRTYPE: "isdir", tarfile.FIFOTYPE: "isfifo"}
PREDICATES = ["isreg", "isfile", "islnk", "issym", "ischr", "isblk", "isdir", "isfifo", "isdev"]


def fsys_entries(deb):
    """The data entries of deb as dpkg-deb --fsys-tarfile gives them,
    read by Python's tarfile."""
    raw = subprocess.run(["dpkg-deb", "--fsys-tarfile", str(deb)], check=True,
                         capture_output=True).stdout
    entries = []
    with tarfile.open(fileobj=io.BytesIO(raw)) as tar:
        for info in tar:
            data = tar.extractfile(info).read() if info.isreg() else b""
            name = info.name[2:] if info.name.startswith("./") and info.name != "./" else info.name
            if info.isdir() and name != "./":
                name += "/"
            entries.append((name, TYPES[info.type], info.mode, info.uid, info.gid, info.size,
                            info.mtime, info.linkname, data))
    return entries


def walk(tar, member=None):
    """(member, data) pairs of a walk."""
    seen = []
    args = (lambda m, d: seen.append((m, d)),) + ((member,) if member is not None else ())
    assert tar.go(*args) is True
    return seen


def test_parts(deb):
    archive = apt_inst.DebFile(str(deb))
    assert archive.debian_binary == b"2.0\n"
    assert isinstance(archive, apt_inst.ArArchive)
    assert archive.getnames()[0] == "debian-binary"
    assert archive.control.extractdata("control") == CONTROL
    assert archive.control.extractdata("postinst") == b"#!/bin/sh\nexit 0\n"
    assert repr(archive.data).startswith("<apt_inst.TarFile object: <apt_inst.__FileFd object")


def test_walk_matches_dpkg_deb(deb):
    seen = walk(apt_inst.DebFile(str(deb)).data)
    ours = []
    for m, data in seen:
        kind = next(p for p in TYPES.values() if getattr(m, p)())
        assert sorted(p for p in PREDICATES if getattr(m, p)()) == sorted(
            {"isreg": ["isreg", "isfile"], "isfifo": ["isfifo", "isdev"],
             "ischr": ["ischr", "isdev"], "isblk": ["isblk", "isdev"]}.get(kind, [kind]))
        ours.append((m.name, kind, m.mode, m.uid, m.gid, m.size, m.mtime, m.linkname, data))
    assert ours == fsys_entries(deb)
    assert any(m.uid == 4321 and m.gid == 8765 for m, _ in seen)
    assert any(len(m.name) > 100 for m, _ in seen)
    assert repr(seen[0][0]) == "<apt_inst.TarMember object: name:'./'>"


def test_extractall_matches_dpkg_deb(deb, tmp_path):
    ours, theirs = tmp_path / "ours", tmp_path / "theirs"
    ours.mkdir()
    theirs.mkdir()
    assert apt_inst.DebFile(str(deb)).data.extractall(str(ours)) is True
    subprocess.run(["dpkg-deb", "-x", str(deb), str(theirs)], check=True)
    assert tree_of(ours) == tree_of(theirs)
    share = ours / "usr/share/sample"
    assert os.path.samefile(share / "small.txt", share / "hardlink.txt")
    assert os.stat(share / "big.bin").st_mtime == 1_600_000_000
    assert os.lstat(share / "relative-link").st_mtime == 1_600_000_000
    assert os.stat(ours / "var/lib/sample-empty").st_mtime == 1_600_000_000


def test_extractall_over_an_existing_tree(debs, tmp_path):
    data = apt_inst.DebFile(str(debs["zstd"])).data
    assert data.extractall(str(tmp_path)) is True
    (tmp_path / "usr/share/sample/small.txt").write_bytes(b"changed")
    assert data.extractall(str(tmp_path)) is True
    assert (tmp_path / "usr/share/sample/small.txt").read_bytes() == b"small file\n"


def test_extractall_keeps_the_working_directory(debs, tmp_path, monkeypatch):
    work = tmp_path / "work"
    work.mkdir()
    monkeypatch.chdir(work)
    data = apt_inst.DebFile(str(debs["gzip"])).data
    assert data.extractall(str(tmp_path)) is True
    assert os.getcwd() == str(work)
    assert data.extractall() is True
    assert (work / "usr/share/sample/small.txt").read_bytes() == b"small file\n"
    with pytest.raises(FileNotFoundError):
        data.extractall(str(tmp_path / "missing"))


class TestGo:
    def test_filter(self, debs):
        data = apt_inst.DebFile(str(debs["xz"])).data
        seen = walk(data, "usr/share/sample/big.bin")
        assert [m.name for m, _ in seen] == ["usr/share/sample/big.bin"]
        assert len(seen[0][1]) == 300_001
        assert len(walk(data, "")) == len(walk(data))
        with pytest.raises(LookupError, match="^There is no member named 'nope'$"):
            data.go(lambda m, d: None, "nope")
        with pytest.raises(LookupError, match="^There is no member named 'nope'$"):
            data.extractdata("nope")

    def test_members_outlive_the_walk(self, debs):
        seen = walk(apt_inst.DebFile(str(debs["gzip"])).data)
        gc.collect()
        names = {m.name: (m, d) for m, d in seen}
        member, data = names["usr/share/sample/relative-link"]
        assert member.issym() and member.linkname == "small.txt" and data == b""

    def test_callback_exception_stops_the_walk(self, debs):
        class Stop(Exception):
            pass

        calls = []

        def callback(member, data):
            calls.append(member.name)
            if len(calls) == 3:
                raise Stop(member.name)

        data = apt_inst.DebFile(str(debs["gzip"])).data
        with pytest.raises(Stop):
            data.go(callback)
        assert len(calls) == 3
        # The reader is usable again afterwards.
        assert len(walk(data)) > 3

    def test_callback_not_callable(self, debs):
        with pytest.raises(TypeError):
            apt_inst.DebFile(str(debs["gzip"])).data.go(42)

    @pytest.mark.parametrize("comp", ["gzip", "xz", "zstd", "none"])
    def test_nested_walks(self, debs, comp):
        archive = apt_inst.DebFile(str(debs[comp]))
        expected = [(m.name, d) for m, d in walk(archive.data)]
        inner = []

        def callback(member, data):
            inner.append(archive.control.extractdata("control"))
            inner.append(archive.extractdata("debian-binary"))
            inner.append(archive.data.extractdata("usr/share/sample/private"))
            outer.append((member.name, data))

        outer = []
        assert archive.data.go(callback) is True
        assert outer == expected
        assert inner == [CONTROL, b"2.0\n", b"only the owner reads this\n"] * len(expected)


def test_gettar(debs):
    archive = apt_inst.ArArchive(str(debs["xz"]))
    tar = archive.gettar("control.tar.xz", "xz")
    assert tar.extractdata("control") == CONTROL
    bad = archive.gettar("control.tar.xz", "no-such-compressor")
    with pytest.raises(apt_pkg.Error, match="no-such-compressor"):
        bad.go(lambda m, d: None)
    with pytest.raises(LookupError):
        archive.gettar("nope", "xz")


def test_tarfile_on_its_own(debs, tmp_path):
    control = apt_inst.ArArchive(str(debs["gzip"])).extractdata("control.tar.gz")
    path = tmp_path / "control.tar.gz"
    path.write_bytes(control)
    assert apt_inst.TarFile(str(path)).extractdata("control") == CONTROL
    with open(path, "rb") as f:
        tar = apt_inst.TarFile(f, comp="gzip")
        assert repr(tar) == f"<apt_inst.TarFile object: {f!r}>"
        assert tar.extractdata("control") == CONTROL
    # A tar stream inside a bigger file, at an offset.
    blob = tmp_path / "blob"
    blob.write_bytes(b"x" * 1000 + control + b"trailing")
    tar = apt_inst.TarFile(file=str(blob), min=1000, max=len(control), comp="gzip")
    assert tar.extractdata("control") == CONTROL
    with pytest.raises(apt_pkg.Error):
        apt_inst.TarFile(str(tmp_path / "missing"))


def test_debfile_without_debian_binary(tmp_path):
    path = tmp_path / "plain.a"
    tar = TarBuilder().file("x", b"x").bytes()
    path.write_bytes(make_ar([("control.tar", tar), ("data.tar", tar)]))
    with pytest.raises(apt_pkg.Error, match="^E:No debian archive, missing debian-binary$"):
        apt_inst.DebFile(str(path))


@pytest.mark.parametrize("missing", ["control.tar", "data.tar"])
def test_debfile_without_tar_member(tmp_path, missing):
    tar = TarBuilder().file("x", b"x").bytes()
    members = [("debian-binary", b"2.0\n"), ("control.tar", tar), ("data.tar", tar)]
    path = tmp_path / "broken.deb"
    path.write_bytes(make_ar([m for m in members if m[0] != missing]))
    with pytest.raises(apt_pkg.Error,
                       match=rf"^E:Internal error, could not locate member {missing}\.\{{"
                             r"[a-z0-9]*gz[a-z0-9]*\}$"):
        apt_inst.DebFile(str(path))


def test_uncompressed_hand_made_package(tmp_path):
    path = tmp_path / "hand.deb"
    path.write_bytes(make_deb(TarBuilder().dir("./").file("./etc/x.conf", b"k=v\n").bytes()))
    archive = apt_inst.DebFile(str(path))
    assert archive.data.extractdata("etc/x.conf") == b"k=v\n"
    assert archive.control.extractdata("control") == CONTROL


def test_tar_readers_outlive_the_archive(debs):
    archive = apt_inst.DebFile(str(debs["gzip"]))
    control, data = archive.control, archive.data
    del archive
    gc.collect()
    assert control.extractdata("control") == CONTROL
    assert len(walk(data)) > 5


def test_cycles_through_the_archive_are_collected(debs):
    class Holder:
        pass

    # holder -> archive -> descriptor wrapper -> file object -> holder
    f = open(debs["gzip"], "rb")
    holder = Holder()
    holder.archive = apt_inst.DebFile(f)
    holder.member = holder.archive.getmembers()[0]
    holder.data = holder.archive.data
    f.holder = holder
    f.close()
    refs = [weakref.ref(holder), weakref.ref(f)]
    del holder, f
    gc.collect()
    assert [r() for r in refs] == [None, None]


def tar_entries(raw):
    """(name, data) of every entry of a plain tar stream, by Python's tarfile."""
    with tarfile.open(fileobj=io.BytesIO(raw)) as tar:
        return [(info.name, tar.extractfile(info).read() if info.isreg() else b"")
                for info in tar]


def xz(data, *options):
    return subprocess.run(["xz", "--compress", "--stdout", *options], input=data, check=True,
                          capture_output=True).stdout


def thread_count():
    return len(os.listdir("/proc/self/task"))


def thread_count_settled(expected, patience=10.0):
    """The thread count once it is expected, or after patience seconds.  A
    joined thread has left its work but may still be listed for a moment,
    while the kernel finishes its exit."""
    deadline = time.monotonic() + patience
    while thread_count() != expected and time.monotonic() < deadline:
        time.sleep(0.01)
    return thread_count()


class TestLargeMembers:
    """Large compressed members are decompressed beside the walk on threads
    of their own: xz by liblzma's multithreaded decoder, the others by the
    library's reader.  The results are those of a plain tar reader, and
    the compressors' own checks of the data are made."""

    # Several blocks with their sizes in the headers (decoded in parallel),
    # one block without them, and concatenated streams with padding.
    @pytest.mark.parametrize("encode", [
        lambda raw: xz(raw, "--threads=4", "--block-size=256KiB"),
        lambda raw: xz(raw, "--threads=1"),
        lambda raw: (xz(raw[:len(raw) // 3], "--threads=2", "--block-size=128KiB")
                     + bytes(8) + xz(raw[len(raw) // 3:])),
    ], ids=["blocks", "one block", "streams"])
    def test_xz_layouts(self, debs, tmp_path, encode):
        archive = apt_inst.ArArchive(str(debs["xz"]))
        members = [(name, archive.extractdata(name)) for name in archive.getnames()]
        raw = subprocess.run(["dpkg-deb", "--fsys-tarfile", str(debs["xz"])], check=True,
                             capture_output=True).stdout
        members[-1] = ("data.tar.xz", encode(raw))
        assert len(members[-1][1]) > 2**20
        deb = tmp_path / "layout.deb"
        deb.write_bytes(make_ar(members))
        seen = [(m.name, d) for m, d in walk(apt_inst.DebFile(str(deb)).data)]
        expected = tar_entries(raw)
        assert len(seen) == len(expected)
        assert [d for _, d in seen] == [d for _, d in expected]
        assert ("usr/share/sample/noise.bin", random.Random(6).randbytes(1_500_000)) in seen

    # Cut where the member is still large enough for the threaded decoder.
    @pytest.mark.parametrize("damage", [
        lambda data: data[:2**20 + 4096],
        lambda data: data[:-12],
        lambda data: random.Random(7).randbytes(len(data)),
    ], ids=["cut short", "footer cut off", "not xz at all"])
    def test_bad_xz_data(self, debs, tmp_path, damage):
        archive = apt_inst.ArArchive(str(debs["xz"]))
        members = [(name, archive.extractdata(name)) for name in archive.getnames()]
        members[-1] = (members[-1][0], damage(members[-1][1]))
        assert len(members[-1][1]) > 2**20
        bad = tmp_path / "bad.deb"
        bad.write_bytes(make_ar(members))
        seen = []
        with pytest.raises(apt_pkg.Error, match="^E:.*Decompressing the xz stream failed"):
            apt_inst.DebFile(str(bad)).data.go(lambda m, d: seen.append(m.name))
        assert "usr/share/sample/noise.bin" not in seen

    @pytest.mark.parametrize("comp", ["gzip", "zstd", "xz"])
    @pytest.mark.parametrize("stop", [1, 5, None], ids=["first", "middle", "none"])
    def test_no_worker_outlives_the_walk(self, debs, comp, stop):
        """A callback that raises, or that drops every other reference to the
        reader and its archive, leaves no thread and no buffer behind."""

        class Stop(Exception):
            pass

        class Holder:
            pass

        before = thread_count()
        f = open(debs[comp], "rb")
        holder = Holder()
        f.holder = holder
        holder.file = f
        refs = {"data": apt_inst.DebFile(f).data}
        probe = weakref.ref(holder)
        del holder, f
        calls = []
        threads = []

        def callback(member, data):
            calls.append(member.name)
            threads.append(thread_count())
            refs.clear()
            gc.collect()
            if len(calls) == stop:
                raise Stop()

        if stop is None:
            assert refs["data"].go(callback) is True
            assert len(calls) > 5
        else:
            with pytest.raises(Stop):
                refs["data"].go(callback)
            assert len(calls) == stop
        assert max(threads) > before
        assert thread_count_settled(before) == before
        gc.collect()
        assert probe() is None

    @pytest.mark.parametrize("comp", ["gzip", "xz"])
    @pytest.mark.parametrize("raises", [False, True], ids=["whole walk", "callback raises"])
    def test_forked_child_holding_the_sockets(self, debs, comp, raises):
        # A process forked by a callback holds copies of every descriptor;
        # the walk must still end, and the workers with it.
        res = run_python(f"""
            import os, signal, apt_inst
            children = []
            def callback(member, data):
                if not children:
                    pid = os.fork()
                    if pid == 0:
                        signal.alarm(90)  # gone in the end even if the walk hangs
                        signal.pause()
                        os._exit(0)
                    children.append(pid)
                    if {raises!r}:
                        raise KeyError("stop")
            try:
                result = apt_inst.DebFile({str(debs[comp])!r}).data.go(callback)
            except KeyError:
                result = "raised"
            finally:
                for pid in children:
                    os.kill(pid, signal.SIGKILL)
                    os.waitpid(pid, 0)
        """, timeout=60)
        assert res.result == ("raised" if raises else True)


@pytest.mark.parametrize("call", [
    lambda t: t.go(lambda m, d: None, "usr\0x"),
    lambda t: t.extractdata("usr\0x"),
    lambda t: t.extractall("/tmp\0x"),
    lambda t: apt_inst.TarFile("/tmp\0x"),
], ids=["go", "extractdata", "extractall", "TarFile"])
def test_tar_name_with_nul_is_refused(debs, call):
    with pytest.raises(ValueError):
        call(apt_inst.DebFile(str(debs["gzip"])).data)


def test_unprivileged_extractall(debs, shared_dir, run_as_nobody):
    """A user who may not give files away still gets every entry, with its
    mode, as their own."""
    theirs = shared_dir / "theirs"
    theirs.mkdir()
    subprocess.run(["dpkg-deb", "-x", str(debs["gzip"]), str(theirs)], check=True)
    deb = shared_dir / "sample.deb"
    deb.write_bytes(debs["gzip"].read_bytes())
    out = shared_dir / "ours"
    result = run_as_nobody("import os; os.mkdir(sys.argv[2]); "
                           "print(apt_inst.DebFile(sys.argv[1]).data.extractall(sys.argv[2]))",
                           deb, out)
    assert result.stdout.strip() == "True", result.stderr
    ours = tree_of(out)
    assert {entry[3:] for entry in ours.values()} == {(65534, 65534)}
    # The set-user-ID bit is the user's to keep on their own file; the FIFO
    # and everything else keep their modes too.
    assert {k: v[:3] for k, v in ours.items()} == {k: v[:3] for k, v in tree_of(theirs).items()}


@pytest.mark.parametrize("comp", ["gzip", "zstd", "xz"])
def test_large_member_followed_by_more(debs, tmp_path, comp):
    # Whatever follows a compressed member in the archive (padding, another
    # member) is no input of its decompressor.
    archive = apt_inst.ArArchive(str(debs[comp]))
    members = [(name, archive.extractdata(name)) for name in archive.getnames()]
    assert members[-1][0].startswith("data.tar") and len(members[-1][1]) > 2**20
    members.append(("zz-extra", b"not compressed data\n" * 50))
    path_deb = tmp_path / "more.deb"
    path_deb.write_bytes(make_ar(members))
    seen = walk(apt_inst.DebFile(str(path_deb)).data)
    assert [d for _, d in seen] == [d for _, d in walk(apt_inst.DebFile(str(debs[comp])).data)]


def test_no_program_is_run(debs, tmp_path):
    # Decompression is all in process: no program of these names is run,
    # whether found in an absolute PATH directory or the working directory.
    names = ["xz", "gzip", "zstd", "unxz", "gunzip", "unzstd"]
    for name in names:
        fake = tmp_path / name
        fake.write_text(f"#!/bin/sh\ntouch {tmp_path}/ran-{name}\nexit 1\n")
        fake.chmod(0o755)
    (tmp_path / "out").mkdir()
    res = run_python(f"""
        import os, apt_inst
        os.chdir({str(tmp_path)!r})
        result = []
        for deb in {[str(debs[c]) for c in ["xz", "gzip", "zstd"]]!r}:
            seen = []
            result.append(apt_inst.DebFile(deb).data.go(lambda m, d: seen.append(m)))
            result.append(apt_inst.DebFile(deb).data.extractall({str(tmp_path / "out")!r}))
    """, env={"PATH": f"{tmp_path}:.:/usr/bin:/bin"})
    assert res.result == [True] * 6
    assert not [p.name for p in tmp_path.iterdir() if p.name.startswith("ran-")]


@pytest.mark.parametrize("comp", ["gzip", "zstd", "xz"])
def test_large_member_with_corrupt_data(debs, tmp_path, comp):
    # Large members are decompressed to their end, so the compressor's own
    # check of the data is made.
    archive = apt_inst.ArArchive(str(debs[comp]))
    members = [(name, archive.extractdata(name)) for name in archive.getnames()]
    data = bytearray(members[-1][1])
    middle = len(data) // 2
    data[middle:middle + 16] = bytes(b ^ 0x55 for b in data[middle:middle + 16])
    members[-1] = (members[-1][0], bytes(data))
    bad = tmp_path / "corrupt.deb"
    bad.write_bytes(make_ar(members))
    with pytest.raises(apt_pkg.Error, match="^E:"):
        apt_inst.DebFile(str(bad)).data.go(lambda m, d: None)
