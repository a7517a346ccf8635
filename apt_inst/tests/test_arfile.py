"""ArArchive and ArMember: members, lookup, data and writing members out."""

import gc
import os
import stat
import subprocess

import pytest

import apt_inst
import apt_pkg

from archive_builders import make_ar


def ar_listing(path):
    """(name, mode bits, uid, gid, size, data offset) per member, as ar
    reports them."""
    out = subprocess.run(["ar", "tvO", str(path)], check=True, capture_output=True,
                         text=True).stdout
    rows = []
    for line in out.splitlines():
        perms, owner, size, *_, name, offset = line.split()
        mode = 0
        for i, ch in enumerate(perms):
            if ch != "-":
                mode |= 1 << (8 - i)
        uid, gid = owner.split("/")
        rows.append((name, mode, int(uid), int(gid), int(size), int(offset, 16)))
    return rows


def test_members_match_ar(deb):
    archive = apt_inst.ArArchive(str(deb))
    rows = [(m.name, m.mode & 0o777, m.uid, m.gid, m.size, m.start)
            for m in archive.getmembers()]
    assert rows == ar_listing(deb)
    assert archive.getnames() == [r[0] for r in rows]
    assert [m.name for m in archive] == archive.getnames()
    assert all(abs(m.mtime - os.path.getmtime(deb)) < 120 for m in archive)


def test_extractdata_matches_ar(deb):
    archive = apt_inst.ArArchive(str(deb))
    for name in archive.getnames():
        expected = subprocess.run(["ar", "p", str(deb), name], check=True,
                                  capture_output=True).stdout
        assert archive.extractdata(name) == expected


def test_lookup(debs):
    archive = apt_inst.ArArchive(str(debs["gzip"]))
    assert "control.tar.gz" in archive
    assert b"control.tar.gz" in archive
    assert "control.tar.xz" not in archive
    member = archive["data.tar.gz"]
    assert member.name == "data.tar.gz"
    assert archive.getmember(b"data.tar.gz").start == member.start
    assert repr(member) == "<apt_inst.ArMember object: name:'data.tar.gz'>"
    with pytest.raises(LookupError, match="^No member named 'nope'$"):
        archive["nope"]
    with pytest.raises(LookupError, match="^No member named 'nope'$"):
        archive.getmember("nope")
    with pytest.raises(LookupError, match="^No member named 'nope'$"):
        archive.extractdata("nope")


@pytest.mark.parametrize("call", [
    lambda a: a.getmember("debian-binary\0x"),
    lambda a: a["debian-binary\0x"],
    lambda a: "debian-binary\0x" in a,
    lambda a: a.extractdata("debian-binary\0x"),
    lambda a: a.extract("debian-binary\0x", "/tmp"),
    lambda a: a.gettar("data.tar.gz\0x", "gzip"),
], ids=["getmember", "index", "in", "extractdata", "extract", "gettar"])
def test_name_with_nul_is_refused(debs, call):
    with pytest.raises(ValueError):
        call(apt_inst.ArArchive(str(debs["gzip"])))


@pytest.mark.parametrize("call", [
    lambda a: a.getmember(1), lambda a: a[1.5], lambda a: None in a,
], ids=["getmember", "index", "in"])
def test_name_of_wrong_type(debs, call):
    with pytest.raises(TypeError):
        call(apt_inst.ArArchive(str(debs["gzip"])))


def test_empty_archive(tmp_path):
    path = tmp_path / "empty.a"
    path.write_bytes(b"!<arch>\n")
    archive = apt_inst.ArArchive(str(path))
    assert archive.getmembers() == []
    assert archive.getnames() == []
    assert list(archive) == []
    assert archive.extractall(str(tmp_path)) is True


def test_member_order_is_archive_order(tmp_path):
    names = ["zeta", "alpha", "mid", "beta"]
    path = tmp_path / "order.a"
    path.write_bytes(make_ar([(n + "/", n.encode() * 3) for n in names]))
    archive = apt_inst.ArArchive(str(path))
    assert archive.getnames() == names
    assert [archive.extractdata(n) for n in names] == [n.encode() * 3 for n in names]


HOSTILE_ARCHIVES = {
    "zero bytes": b"",
    "bad magic": b"!<arch?\n" + make_ar([("a", b"x")])[8:],
    "truncated header": make_ar([("a", b"xy")])[:40],
    "member larger than the archive": make_ar([("a", b"x" * 10)])[:-5],
    "size field not a number": make_ar([("a", b"xy")]).replace(b"2         `", b"x2        `"),
    "long name longer than the member": make_ar([("#1/40", b"short")]),
    "long name too long": make_ar([("#1/999", b"x" * 1000)]),
    "name all blanks": make_ar([("", b"xx")]),
}


@pytest.mark.parametrize("data", HOSTILE_ARCHIVES.values(), ids=HOSTILE_ARCHIVES.keys())
@pytest.mark.parametrize("kind", [apt_inst.ArArchive, apt_inst.DebFile],
                         ids=["ArArchive", "DebFile"])
def test_hostile_archive_is_refused(tmp_path, data, kind):
    path = tmp_path / "hostile.a"
    path.write_bytes(data)
    with pytest.raises(apt_pkg.Error):
        kind(str(path))


def test_bsd_long_name(tmp_path):
    # Of even length: the library pads by the parity of the data alone.
    name = "a-member-name-longer-than-sixteen!"
    path = tmp_path / "long.a"
    path.write_bytes(make_ar([(f"#1/{len(name)}", name.encode() + b"payload")]))
    archive = apt_inst.ArArchive(str(path))
    assert archive.getnames() == [name]
    assert archive.extractdata(name) == b"payload"
    assert archive[name].size == len(b"payload")


def open_fds():
    return set(os.listdir("/proc/self/fd"))


class TestOpening:
    def test_from_str_bytes_descriptor_and_file(self, debs):
        path = str(debs["xz"])
        expected = apt_inst.ArArchive(path).getnames()
        with open(path, "rb") as f:
            for source in (path, os.fsencode(path), f.fileno(), f):
                assert apt_inst.ArArchive(source).getnames() == expected

    def test_path_descriptor_closed_with_last_user(self, debs):
        before = open_fds()
        archive = apt_inst.DebFile(str(debs["gzip"]))
        data = archive.data
        del archive
        gc.collect()
        assert open_fds() != before
        assert data.extractdata("usr/share/sample/private") == b"only the owner reads this\n"
        del data
        gc.collect()
        assert open_fds() == before

    def test_callers_descriptor_stays_open(self, debs):
        with open(debs["gzip"], "rb") as f:
            archive = apt_inst.ArArchive(f.fileno())
            del archive
            gc.collect()
            os.fstat(f.fileno())
            assert f.read(8) == b"!<arch>\n"

    def test_reads_survive_the_callers_close(self, debs, tmp_path):
        # The number the caller closes is reused by another file: the
        # archive keeps reading its own.
        f = open(debs["gzip"], "rb")
        archive = apt_inst.ArArchive(f.fileno())
        number = f.fileno()
        f.close()
        other = tmp_path / "other"
        other.write_bytes(b"not an archive" * 100)
        fd = os.open(other, os.O_RDONLY)
        try:
            assert fd == number
            assert archive.extractdata("debian-binary") == b"2.0\n"
        finally:
            os.close(fd)

    def test_offset_of_callers_file_is_kept(self, debs):
        with open(debs["gzip"], "rb") as f:
            f.seek(5)
            archive = apt_inst.ArArchive(f)
            archive.extractdata("debian-binary")
            assert f.tell() == 5
            assert archive.getnames()[0] == "debian-binary"

    @pytest.mark.parametrize("bad, exc", [(None, TypeError), (-1, ValueError),
                                          ("/nonexistent/x.deb", apt_pkg.Error),
                                          (99999, OSError)])
    def test_bad_file_argument(self, bad, exc):
        with pytest.raises(exc):
            apt_inst.ArArchive(bad)

    def test_keywords_refused(self, debs):
        with pytest.raises(TypeError):
            apt_inst.ArArchive(file=str(debs["gzip"]))


class TestExtract:
    def test_extract_writes_member(self, tmp_path):
        path = tmp_path / "a.a"
        path.write_bytes(make_ar([
            ("script", b"#!/bin/sh\n", {"mode": 0o100750, "mtime": 1_234_567_890}),
            ("big", bytes(range(256)) * 40, {}),
        ]))
        out = tmp_path / "out"
        out.mkdir()
        archive = apt_inst.ArArchive(str(path))
        assert archive.extract("script", str(out)) is True
        st = os.stat(out / "script")
        assert stat.S_IMODE(st.st_mode) == 0o750
        assert st.st_mtime == 1_234_567_890
        assert (out / "script").read_bytes() == b"#!/bin/sh\n"
        assert archive.extractall(str(out)) is True
        assert (out / "big").read_bytes() == bytes(range(256)) * 40

    @pytest.mark.parametrize("mode", [0o4755, 0o2750, 0o444, 0o600])
    def test_extract_keeps_the_mode(self, tmp_path, mode):
        path = tmp_path / "a.a"
        path.write_bytes(make_ar([("tool", b"#!/bin/sh\n" * 1000, {"mode": 0o100000 | mode})]))
        apt_inst.ArArchive(str(path)).extract("tool", str(tmp_path))
        assert stat.S_IMODE(os.stat(tmp_path / "tool").st_mode) == mode

    def test_extract_into_current_directory(self, tmp_path, monkeypatch):
        path = tmp_path / "a.a"
        path.write_bytes(make_ar([("here", b"x")]))
        monkeypatch.chdir(tmp_path)
        assert apt_inst.ArArchive(str(path)).extract("here") is True
        assert (tmp_path / "here").read_bytes() == b"x"

    @pytest.mark.parametrize("name", ["../escape", "/tmp/escape", "sub/escape", ".", ".."])
    def test_names_leading_elsewhere_are_refused(self, sandbox, name):
        # The library drops trailing slashes of a stored name.
        path = sandbox.work / "hostile.a"
        path.write_bytes(make_ar([(name + "/", b"payload")]))
        archive = apt_inst.ArArchive(str(path))
        assert archive.getnames() == [name]
        with pytest.raises(OSError) as info:
            archive.extract(name, str(sandbox.root))
        assert info.value.filename.endswith(name)
        with pytest.raises(OSError):
            archive.extractall(str(sandbox.root))
        assert os.listdir(sandbox.root) == []
        assert sandbox.check()

    def test_symlink_at_destination_is_not_followed(self, sandbox):
        path = sandbox.work / "a.a"
        path.write_bytes(make_ar([("victim", b"overwritten\n")]))
        os.symlink(sandbox.outside / "victim", sandbox.root / "victim")
        with pytest.raises(OSError):
            apt_inst.ArArchive(str(path)).extract("victim", str(sandbox.root))
        assert sandbox.check()

    def test_missing_target_directory(self, tmp_path):
        path = tmp_path / "a.a"
        path.write_bytes(make_ar([("m", b"x")]))
        with pytest.raises(FileNotFoundError):
            apt_inst.ArArchive(str(path)).extract("m", str(tmp_path / "missing"))

    def test_unprivileged_extract_keeps_own_owner(self, shared_dir, run_as_nobody):
        path = shared_dir / "a.a"
        path.write_bytes(make_ar([("m", b"data", {"uid": 0, "gid": 0})]))
        result = run_as_nobody("print(apt_inst.ArArchive(sys.argv[1]).extract('m', sys.argv[2]))",
                               path, shared_dir)
        assert result.stdout.strip() == "True", result.stderr
        assert os.stat(shared_dir / "m").st_uid == 65534


def test_member_keeps_archive_alive(debs):
    member = apt_inst.ArArchive(str(debs["gzip"])).getmembers()[1]
    gc.collect()
    assert member.name == "control.tar.gz"
    assert member.size > 0


def test_offsets_beyond_4_gib(tmp_path, tar_builder):
    # A sparse padding member pushes the tar member past 4 GiB: offsets and
    # sizes must not be cut to 32 bits anywhere.
    pad = 5 * 2**30
    tar = tar_builder().file("inside", b"deep data\n").bytes()
    path = tmp_path / "huge.a"
    with open(path, "wb") as f:
        f.write(b"!<arch>\n")
        f.write(make_ar([("pad", b"")])[8:68].replace(b"0         `", str(pad).encode().ljust(10) + b"`"))
        f.seek(pad, os.SEEK_CUR)
        f.write(make_ar([("data.tar", tar)])[8:])
    archive = apt_inst.ArArchive(str(path))
    pad_member, data_member = archive.getmembers()
    assert pad_member.size == pad
    assert data_member.start == 8 + 60 + pad + 60
    assert archive.extractdata("data.tar") == tar
    assert archive.gettar("data.tar", "").extractdata("inside") == b"deep data\n"


def test_names_that_are_not_utf8_round_trip(tmp_path, tar_builder):
    """Names are decoded with the file-system encoding and surrogate escapes
    wherever they appear, so every member can be listed, shown and found
    again by the name it was listed under."""
    latin1 = "caf\udce9"                        # b"caf\xe9" on disk
    tar = tar_builder().file(latin1, b"tar data").bytes()
    path = tmp_path / "names.ar"
    path.write_bytes(make_ar([(latin1.encode("utf-8", "surrogateescape"), b"ar data"),
                              ("inner.tar", tar)]))
    archive = apt_inst.ArArchive(str(path))

    assert archive.getnames() == [latin1, "inner.tar"]
    member = archive.getmembers()[0]
    assert member.name == latin1 and latin1 in repr(member)
    assert archive.extractdata(member.name) == b"ar data"
    with pytest.raises(LookupError, match="No member named 'x\udce9'"):
        archive.getmember("x\udce9")

    inner = archive.gettar("inner.tar", "")
    seen = []
    inner.go(lambda m, data: seen.append((m.name, m.linkname, repr(m), data)))
    assert seen == [(latin1, "", f"<apt_inst.TarMember object: name:'{latin1}'>", b"tar data")]
    assert inner.extractdata(latin1) == b"tar data"
    with pytest.raises(LookupError, match="There is no member named 'x\udce9'"):
        inner.extractdata("x\udce9")
