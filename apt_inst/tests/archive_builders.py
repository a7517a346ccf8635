"""Builders of hand-made ar and tar files, and a description of extracted
trees to compare them by."""

import io
import os
import tarfile

CONTROL = b"""\
Package: quillon-sample
Version: 1.2-3
Architecture: all
Maintainer: Sample Maintainer <sample@example.invalid>
Description: sample package of the archive tests
"""


def ar_header(name, size, mtime=1_600_000_000, uid=0, gid=0, mode=0o100644):
    """The 60-byte header of one ar member; name is bytes."""
    head = (name.ljust(16, b" ") + str(mtime).encode().ljust(12) + str(uid).encode().ljust(6)
            + str(gid).encode().ljust(6) + oct(mode)[2:].encode().ljust(8)
            + str(size).encode().ljust(10) + b"`\n")
    assert len(head) == 60, head
    return head


def make_ar(members):
    """An ar archive of (name, data) pairs, or (name, data, header fields)."""
    out = [b"!<arch>\n"]
    for member in members:
        name, data = member[0], member[1]
        fields = member[2] if len(member) > 2 else {}
        if isinstance(name, str):
            name = name.encode()
        out.append(ar_header(name, len(data), **fields))
        out.append(data)
        if len(data) % 2:
            out.append(b"\n")
    return b"".join(out)


class TarBuilder:
    """Writes an uncompressed tar stream entry by entry with Python's
    tarfile, names taken exactly as given."""

    def __init__(self):
        self._buf = io.BytesIO()
        self._tar = tarfile.open(fileobj=self._buf, mode="w", format=tarfile.GNU_FORMAT)

    def _info(self, name, kind, **fields):
        info = tarfile.TarInfo(name)
        info.type = kind
        info.mtime = fields.pop("mtime", 1_600_000_000)
        info.mode = fields.pop("mode", 0o644)
        for key, value in fields.items():
            setattr(info, key, value)
        return info

    def file(self, name, data=b"", **fields):
        info = self._info(name, tarfile.REGTYPE, size=len(data), **fields)
        self._tar.addfile(info, io.BytesIO(data))
        return self

    def dir(self, name, **fields):
        fields.setdefault("mode", 0o755)
        self._tar.addfile(self._info(name, tarfile.DIRTYPE, **fields))
        return self

    def symlink(self, name, target):
        self._tar.addfile(self._info(name, tarfile.SYMTYPE, linkname=target, mode=0o777))
        return self

    def hardlink(self, name, target):
        self._tar.addfile(self._info(name, tarfile.LNKTYPE, linkname=target))
        return self

    def device(self, name, kind, major=0, minor=0, mode=0o640):
        self._tar.addfile(self._info(name, kind, devmajor=major, devminor=minor, mode=mode))
        return self

    def bytes(self):
        self._tar.close()
        return self._buf.getvalue()


def make_deb(data_tar, control_tar=None, debian_binary=b"2.0\n"):
    """A package archive with uncompressed control.tar and data.tar members."""
    if control_tar is None:
        control_tar = TarBuilder().file("./control", CONTROL).bytes()
    return make_ar([("debian-binary", debian_binary), ("control.tar", control_tar),
                    ("data.tar", data_tar)])


def tree_of(root):
    """relative path -> (kind, mode, content or link target, uid, gid) for
    everything beneath root."""
    tree = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            st = os.lstat(path)
            rel = os.path.relpath(path, root)
            if os.path.islink(path):
                entry = ("symlink", None, os.readlink(path))
            elif os.path.isdir(path):
                entry = ("dir", st.st_mode & 0o7777, None)
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    entry = ("file", st.st_mode & 0o7777, f.read())
            else:
                entry = ("other", st.st_mode, None)
            tree[rel] = entry + (st.st_uid, st.st_gid)
    return tree
