"""The seed corpus, made at run time from real inputs: this machine's
package status file and lists, package archives built with dpkg-deb,
journal files written by systemd-journal-remote and the machine's APT
configuration.  Everything lands in one work directory."""

import glob
import io
import os
import struct
import subprocess
import sys
import tarfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "systemd", "tests"))
import journalfiles  # noqa: E402

STATUS = "/var/lib/dpkg/status"
LISTS = "/var/lib/apt/lists"
DEPENDENCY_FIELDS = ("Depends", "Pre-Depends", "Recommends", "Suggests", "Breaks", "Conflicts",
                     "Provides", "Replaces", "Build-Depends", "Build-Depends-Indep",
                     "Build-Conflicts")

# Build-dependency forms the machine's files rarely hold.
SOURCE_DEPENDS = [
    "debhelper-compat (= 13), libfoo-dev [amd64 i386], bar [!hurd-any] <!nocheck>",
    "a [linux-any] | b [kfreebsd-any], c <stage1 !cross> <!nodoc>, d:native (>= 1.0~rc1)",
    "python3:any, e:any [amd64] <!nopython>",
]


def stanzas(path, limit):
    try:
        with open(path, "rb") as f:
            text = f.read(4 << 20).decode("utf-8", "replace")
    except OSError:
        return []
    return [s + "\n" for s in text.split("\n\n") if s.strip()][:limit]


def field(stanza, name):
    for line in stanza.splitlines():
        if line.startswith(name + ":"):
            return line[len(name) + 1:].strip()
    return None


class Corpus:
    def __init__(self, workdir):
        self.workdir = workdir
        os.makedirs(workdir, exist_ok=True)
        self.stanzas = stanzas(STATUS, 300)
        for path in sorted(glob.glob(os.path.join(LISTS, "*_Packages")))[:2]:
            self.stanzas += stanzas(path, 200)
        if not self.stanzas:
            self.stanzas = ["Package: a\nVersion: 1.0\nDepends: b (>= 2)\n\n"]
        self.depends = sorted({v for s in self.stanzas for n in DEPENDENCY_FIELDS
                               if (v := field(s, n))})[:400] + SOURCE_DEPENDS
        self.versions = sorted({v for s in self.stanzas if (v := field(s, "Version"))})[:200]
        self.configs = self._configs()
        self.debs = self._debs()
        self.journals = self._journals()

    def _configs(self):
        texts = []
        for path in sorted(glob.glob("/etc/apt/apt.conf.d/*"))[:20]:
            try:
                with open(path, encoding="utf-8", errors="replace") as f:
                    texts.append(f.read(16384))
            except OSError:
                pass
        inc = os.path.join(self.workdir, "conf.d")
        os.makedirs(inc, exist_ok=True)
        with open(os.path.join(inc, "a.conf"), "w") as f:
            f.write('A::B "1";\n')
        texts += [
            f'Dir "/";\n#include "{inc}/";\nList {{ "a"; "b"; }};\n',
            'APT { Get { Assume-Yes "true"; }; };\n#clear APT::Get;\n',
            'a::b::c "x" { d "y"; };\n// comment\n/* block */ e "f";\n',
        ]
        return texts

    def _debs(self):
        tree = os.path.join(self.workdir, "pkg")
        os.makedirs(os.path.join(tree, "DEBIAN"), exist_ok=True)
        os.makedirs(os.path.join(tree, "usr", "share", "doc", "fz"), exist_ok=True)
        with open(os.path.join(tree, "DEBIAN", "control"), "w") as f:
            f.write("Package: fz\nVersion: 1.0\nArchitecture: all\n"
                    "Maintainer: Fuzz <fuzz@example.invalid>\nDescription: fuzz seed\n")
        with open(os.path.join(tree, "usr", "share", "doc", "fz", "README"), "w") as f:
            f.write("seed file\n" * 20)
        link = os.path.join(tree, "usr", "share", "doc", "fz", "link")
        if not os.path.islink(link):
            os.symlink("README", link)
        debs = []
        for comp in ("gzip", "xz", "zstd", "none"):
            out = os.path.join(self.workdir, f"fz-{comp}.deb")
            proc = subprocess.run(["dpkg-deb", "--root-owner-group", f"-Z{comp}", "--build",
                                   tree, out], capture_output=True)
            if proc.returncode == 0:
                with open(out, "rb") as f:
                    debs.append(f.read())
        buf = io.BytesIO()
        with tarfile.open(fileobj=buf, mode="w", format=tarfile.GNU_FORMAT) as tf:
            for name, data in [("./a", b"x" * 10), ("./dir/b", b"y"), ("./" + "l" * 120, b"")]:
                info = tarfile.TarInfo(name)
                info.size = len(data)
                tf.addfile(info, io.BytesIO(data))
        debs.append(buf.getvalue())
        return debs

    def _journals(self):
        path = os.path.join(self.workdir, "seed.journal")
        if os.path.exists(path):
            os.unlink(path)
        try:
            journalfiles.write_journal(path, journalfiles.make_entries())
        except (OSError, subprocess.SubprocessError):
            return []
        with open(path, "rb") as f:
            data = f.read()
        # The file is mostly preallocated zeros: the seed ends after its
        # last object, with the header's arena size cut to match.
        size = (len(data.rstrip(b"\0")) + 7) // 8 * 8
        header_size, = struct.unpack_from("<Q", data, 88)
        seed = bytearray(data[:size])
        struct.pack_into("<Q", seed, 96, size - header_size)
        return [bytes(seed)]
