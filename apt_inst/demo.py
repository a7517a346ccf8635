"""A short tour of apt_inst: build a small package with dpkg-deb, then list,
read, walk and extract it."""

import os
import subprocess
import sys
import tempfile

import apt_inst
import apt_pkg


def section(title: str) -> None:
    print(f"\n== {title}")


def build_package(top: str) -> str:
    tree = os.path.join(top, "tree")
    os.makedirs(os.path.join(tree, "DEBIAN"))
    os.makedirs(os.path.join(tree, "usr/share/doc/tour"))
    with open(os.path.join(tree, "DEBIAN/control"), "w") as f:
        f.write("Package: tour\nVersion: 1.0-1\nArchitecture: all\n"
                "Maintainer: Tour Guide <guide@example.invalid>\n"
                "Description: a package made for the apt_inst tour\n")
    with open(os.path.join(tree, "usr/share/doc/tour/README"), "w") as f:
        f.write("This file travelled through an ar archive and a tar stream.\n")
    os.symlink("README", os.path.join(tree, "usr/share/doc/tour/LISEZMOI"))
    path = os.path.join(top, "tour_1.0-1_all.deb")
    subprocess.run(["dpkg-deb", "--root-owner-group", "-Zxz", "--build", tree, path],
                   check=True, capture_output=True)
    return path


def main() -> int:
    print(f"apt_inst from {apt_inst.__file__}")
    with tempfile.TemporaryDirectory() as top:
        path = build_package(top)
        deb = apt_inst.DebFile(path)

        section("ar members of the package, in archive order")
        for m in deb.getmembers():
            print(f"  {m.name:16} {m.size:6} bytes at offset {m.start:5}, mode {m.mode:o}")
        print(f"  debian-binary: {deb.debian_binary!r}")

        section("the control file")
        for line in deb.control.extractdata("control").decode().splitlines():
            print(f"  {line}")

        section("walking the data member")

        def show(member: apt_inst.TarMember, data: bytes | None) -> None:
            kind = "dir " if member.isdir() else "link" if member.issym() else "file"
            extra = f" -> {member.linkname}" if member.issym() else f", {member.size} bytes"
            print(f"  {kind} {member.name}{extra}")

        deb.data.go(show)

        section("extracting the data member")
        root = os.path.join(top, "root")
        os.mkdir(root)
        deb.data.extractall(root)
        for dirpath, _, files in os.walk(root):
            for name in files:
                rel = os.path.relpath(os.path.join(dirpath, name), root)
                print(f"  {rel}")

        section("a hostile archive is refused")
        import io
        import tarfile
        buf = io.BytesIO()
        with tarfile.open(fileobj=buf, mode="w") as tar:
            info = tarfile.TarInfo("../outside-the-root")
            info.size = 4
            tar.addfile(info, io.BytesIO(b"evil"))
        evil = os.path.join(top, "evil.tar")
        with open(evil, "wb") as f:
            f.write(buf.getvalue())
        try:
            apt_inst.TarFile(evil, comp="").extractall(root)
        except apt_pkg.Error as e:
            print(f"  apt_pkg.Error: {e}")
        print(f"  written outside: {os.path.exists(os.path.join(top, 'outside-the-root'))}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
