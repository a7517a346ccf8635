"""DebFile and its tar readers against what dpkg-deb reports and extracts."""

import gc
import io
import os
import random
import subprocess
import tarfile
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


class TestLargeMembers:
    """Large compressed members are decompressed beside the walk: xz by the
    xz program when it is on PATH, the others (and xz without the program)
    by the library on a thread of their own.  The results are those of the
    library's own reader."""

    def names_and_sizes(self, deb, env=None):
        return run_python(f"""
            import apt_inst
            seen = []
            apt_inst.DebFile({str(deb)!r}).data.go(lambda m, d: seen.append([m.name, len(d)]))
            result = seen
        """, env=env).result

    def test_same_walk_without_the_program(self, debs):
        assert apt_inst.ArArchive(str(debs["xz"]))["data.tar.xz"].size > 2**20
        with_program = self.names_and_sizes(debs["xz"])
        assert with_program == self.names_and_sizes(debs["xz"], env={"PATH": "/nonexistent"})
        assert ["usr/share/sample/noise.bin", 1_500_000] in with_program

    @pytest.mark.parametrize("path", [None, "/nonexistent"], ids=["program", "library"])
    @pytest.mark.parametrize("damage", [
        lambda data: data[:len(data) // 2],
        lambda data: random.Random(7).randbytes(len(data)),
    ], ids=["cut short", "not xz at all"])
    def test_bad_data(self, debs, tmp_path, path, damage):
        archive = apt_inst.ArArchive(str(debs["xz"]))
        members = [(name, archive.extractdata(name)) for name in archive.getnames()]
        members[-1] = (members[-1][0], damage(members[-1][1]))
        bad = tmp_path / "bad.deb"
        bad.write_bytes(make_ar(members))
        res = run_python(f"""
            import apt_inst, apt_pkg
            seen = []
            try:
                apt_inst.DebFile({str(bad)!r}).data.go(lambda m, d: seen.append(m.name))
            except apt_pkg.Error as e:
                result = [str(e), seen]
        """, env={"PATH": path} if path else None)
        assert res.result is not None and res.result[0].startswith("E:")
        assert "usr/share/sample/noise.bin" not in res.result[1]


@pytest.mark.parametrize("call", [
    lambda t: t.go(lambda m, d: None, "usr\0x"),
    lambda t: t.extractdata("usr\0x"),
    lambda t: t.extractall("/tmp\0x"),
    lambda t: apt_inst.TarFile("/tmp\0x"),
], ids=["go", "extractdata", "extractall", "TarFile"])
def test_tar_name_with_nul_is_refused(debs, call):
    with pytest.raises(ValueError):
        call(apt_inst.DebFile(str(debs["gzip"])).data)


def test_unprivileged_extractall(debs, shared_dir):
    """A user who may not give files away still gets every entry, with its
    mode, as their own."""
    theirs = shared_dir / "theirs"
    theirs.mkdir()
    subprocess.run(["dpkg-deb", "-x", str(debs["gzip"]), str(theirs)], check=True)
    deb = shared_dir / "sample.deb"
    deb.write_bytes(debs["gzip"].read_bytes())
    out = shared_dir / "ours"
    result = subprocess.run(
        ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
         "import os, sys; sys.path.insert(0, sys.argv[1]); import apt_inst; os.mkdir(sys.argv[3]); "
         "print(apt_inst.DebFile(sys.argv[2]).data.extractall(sys.argv[3]))",
         os.environ["PYTHONPATH"].split(os.pathsep)[0], str(deb), str(out)],
        capture_output=True, text=True)
    assert result.stdout.strip() == "True", result.stderr
    ours = tree_of(out)
    assert {entry[3:] for entry in ours.values()} == {(65534, 65534)}
    # The set-user-ID bit is the user's to keep on their own file; the FIFO
    # and everything else keep their modes too.
    assert {k: v[:3] for k, v in ours.items()} == {k: v[:3] for k, v in tree_of(theirs).items()}


@pytest.mark.parametrize("comp, path", [("gzip", None), ("zstd", None), ("xz", None),
                                        ("xz", "/nonexistent")],
                         ids=["gzip", "zstd", "xz program", "xz library"])
def test_large_member_followed_by_more(debs, tmp_path, comp, path):
    # Whatever follows a compressed member in the archive (padding, another
    # member) is no input of its decompressor.
    archive = apt_inst.ArArchive(str(debs[comp]))
    members = [(name, archive.extractdata(name)) for name in archive.getnames()]
    assert members[-1][0].startswith("data.tar") and len(members[-1][1]) > 2**20
    members.append(("zz-extra", b"not compressed data\n" * 50))
    path_deb = tmp_path / "more.deb"
    path_deb.write_bytes(make_ar(members))
    res = run_python(f"""
        import apt_inst
        seen = []
        ok = apt_inst.DebFile({str(path_deb)!r}).data.go(lambda m, d: seen.append(len(d)))
        result = [ok, sum(seen)]
    """, env={"PATH": path} if path else None)
    expected = sum(len(d) for _, d in walk(apt_inst.DebFile(str(debs[comp])).data))
    assert res.result == [True, expected]


def test_xz_program_is_never_taken_from_the_working_directory(debs, tmp_path):
    fake = tmp_path / "xz"
    fake.write_text(f"#!/bin/sh\ntouch {tmp_path}/ran\nexit 1\n")
    fake.chmod(0o755)
    res = run_python(f"""
        import os, apt_inst
        os.chdir({str(tmp_path)!r})
        seen = []
        result = apt_inst.DebFile({str(debs["xz"])!r}).data.go(lambda m, d: seen.append(m))
    """, env={"PATH": ":.:relative"})
    assert res.result is True
    assert not (tmp_path / "ran").exists()


@pytest.mark.parametrize("comp, path", [("gzip", None), ("zstd", None), ("xz", None),
                                        ("xz", "/nonexistent")],
                         ids=["gzip", "zstd", "xz program", "xz library"])
def test_large_member_with_corrupt_data(debs, tmp_path, comp, path):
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
    res = run_python(f"""
        import apt_inst, apt_pkg
        try:
            apt_inst.DebFile({str(bad)!r}).data.go(lambda m, d: None)
        except apt_pkg.Error as e:
            result = str(e)
    """, env={"PATH": path} if path else None)
    assert res.result is not None and res.result.startswith("E:")
