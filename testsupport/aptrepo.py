"""A package repository for the apt tests, and a loopback HTTP server for it.

`Repository(root)` builds, under root, `.deb` files (with dpkg-deb), their
`Packages` lists (plain and gzip), a `Release` with sizes and checksums
and, for a suite given a `Keyring`, an `InRelease` clear-signed with it
and a detached `Release.gpg`; a suite without one stays unsigned.  Any
other file can be placed in the tree with `add_file` (blobs to fetch).

Source packages (`SourcePackage`) are built with dpkg-source into the
same pool and listed in `main/source/Sources(.gz)` by dpkg-scansources.

`Keyring(home)` makes a throw-away signing key under its own GNUPGHOME
(never the user's) and exports the public key for APT's trusted parts;
`close()` stops the gpg-agent it started.

`HttpServer(directory)` serves a directory on 127.0.0.1 at a free port
(`python3 -m http.server 0`); `url` is its base URL.  Use as a context
manager, or call `stop()`.

The same tree is reachable as `file:` and `copy:` URIs (`Repository.uri`).
"""

import gzip
import hashlib
import subprocess
import tempfile
from dataclasses import dataclass, field
from pathlib import Path

from .aptworld import tool_env
from .paths import PYTHON


def _run(argv, env=None, **kwargs):
    done = subprocess.run(argv, capture_output=True, stdin=subprocess.DEVNULL, timeout=120,
                          env=env or tool_env(), **kwargs)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(map(str, argv))} failed with {done.returncode}:\n"
                           f"{done.stderr.decode(errors='replace')}")
    return done.stdout


class Keyring:
    """A signing key made for one test run, in its own GNUPGHOME."""

    def __init__(self, home, uid="Quillon Test Archive <archive@example.invalid>"):
        self.home = Path(home)
        self.home.mkdir(parents=True, exist_ok=True)
        self.home.chmod(0o700)
        self.uid = uid
        self._gpg("--quick-generate-key", uid, "ed25519", "sign", "never")
        colons = self._gpg("--with-colons", "--list-secret-keys").decode()
        self.fingerprint = next(line.split(":")[9] for line in colons.splitlines()
                                if line.startswith("fpr:"))

    def _gpg(self, *args):
        return _run(["gpg", "--batch", "--quiet", "--no-tty", "--homedir", str(self.home),
                     "--pinentry-mode", "loopback", "--passphrase", "", *args],
                    env=tool_env(GNUPGHOME=str(self.home)))

    def export(self, path):
        """Write the public key (binary) to path, as APT's trusted parts take it."""
        Path(path).write_bytes(self._gpg("--export", self.fingerprint))
        return Path(path)

    def clearsign(self, source, target):
        self._gpg("--yes", "--local-user", self.fingerprint, "--digest-algo", "SHA512",
                  "--output", str(target), "--clearsign", str(source))

    def detach_sign(self, source, target):
        self._gpg("--yes", "--local-user", self.fingerprint, "--digest-algo", "SHA512",
                  "--output", str(target), "--armor", "--detach-sign", str(source))

    def close(self):
        subprocess.run(["gpgconf", "--homedir", str(self.home), "--kill", "all"],
                       env=tool_env(GNUPGHOME=str(self.home)),
                       capture_output=True, stdin=subprocess.DEVNULL, timeout=60)


@dataclass
class Deb:
    """One binary package: its control fields, the files it installs
    (path -> bytes) and its maintainer scripts (name such as "postinst" ->
    shell text, made executable)."""
    name: str
    version: str
    architecture: str = "all"
    fields: dict = field(default_factory=dict)
    files: dict = field(default_factory=dict)
    scripts: dict = field(default_factory=dict)

    @property
    def filename(self):
        return f"{self.name}_{self.version.replace(':', '%3a')}_{self.architecture}.deb"


def build_deb(deb, target_dir):
    """Build deb with dpkg-deb into target_dir; returns the archive's path."""
    with tempfile.TemporaryDirectory(prefix="deb-") as tmp:
        root = Path(tmp) / "root"
        (root / "DEBIAN").mkdir(parents=True)
        for path, data in deb.files.items():
            dest = root / path.lstrip("/")
            dest.parent.mkdir(parents=True, exist_ok=True)
            dest.write_bytes(data)
        control = {"Package": deb.name, "Version": deb.version,
                   "Architecture": deb.architecture,
                   "Maintainer": "Test Maintainer <test@example.invalid>",
                   "Description": f"{deb.name} of the test repository\n "
                                  f"long text of {deb.name}"}
        control.update(deb.fields)
        (root / "DEBIAN" / "control").write_text(
            "".join(f"{k}: {v}\n" for k, v in control.items()))
        for name, text in deb.scripts.items():
            script = root / "DEBIAN" / name
            script.write_text(text)
            script.chmod(0o755)
        target = Path(target_dir) / deb.filename
        target.parent.mkdir(parents=True, exist_ok=True)
        _run(["dpkg-deb", "--root-owner-group", "-Zgzip", "--build", str(root), str(target)])
    return target


@dataclass
class SourcePackage:
    """One source package: its name, version, the binary packages it
    builds, and further fields of its debian/control source stanza (such
    as {"Build-Depends": "debhelper (>= 12)"})."""
    name: str
    version: str
    binaries: tuple = ()
    fields: dict = field(default_factory=dict)


def build_source(src, target_dir):
    """Build src as a native source package with dpkg-source into
    target_dir; returns the .dsc's path."""
    with tempfile.TemporaryDirectory(prefix="src-") as tmp:
        tree = Path(tmp) / f"{src.name}-{src.version}"
        (tree / "debian" / "source").mkdir(parents=True)
        (tree / "debian" / "source" / "format").write_text("3.0 (native)\n")
        control = {"Source": src.name, "Maintainer": "Test Maintainer <test@example.invalid>",
                   "Section": "misc", "Priority": "optional", **src.fields}
        text = "".join(f"{k}: {v}\n" for k, v in control.items())
        for binary in src.binaries or (src.name,):
            text += (f"\nPackage: {binary}\nArchitecture: any\n"
                     f"Description: {binary} of the test repository\n long text\n")
        (tree / "debian" / "control").write_text(text)
        (tree / "debian" / "changelog").write_text(
            f"{src.name} ({src.version}) unstable; urgency=low\n\n  * Test.\n\n"
            " -- Test Maintainer <test@example.invalid>  Sat, 02 Jan 2027 00:00:00 +0000\n")
        rules = tree / "debian" / "rules"
        rules.write_text("#!/usr/bin/make -f\n%:\n\ttrue\n")
        rules.chmod(0o755)
        (tree / "README").write_text(f"{src.name} {src.version}\n")
        target = Path(target_dir)
        target.mkdir(parents=True, exist_ok=True)
        _run(["dpkg-source", "-b", tree.name], cwd=tmp)
        for built in Path(tmp).iterdir():
            if built.is_file():
                (target / built.name).write_bytes(built.read_bytes())
    return target / f"{src.name}_{src.version}.dsc"


def _checksums(data):
    return {"MD5Sum": hashlib.md5(data).hexdigest(),
            "SHA256": hashlib.sha256(data).hexdigest()}


class Repository:
    """A repository tree under root: pool/ and dists/<suite>/."""

    def __init__(self, root):
        self.root = Path(root)
        self.root.mkdir(parents=True, exist_ok=True)

    def uri(self, scheme="file"):
        """The tree as a file: or copy: URI."""
        return f"{scheme}:{self.root}"

    def add_file(self, relpath, data):
        """Place data at relpath in the tree; returns the path."""
        path = self.root / relpath
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        return path

    def add_suite(self, suite, debs, component="main", architecture="amd64", keyring=None,
                  release=None, sources=()):
        """Build debs into pool/, list them in dists/suite/component/
        binary-architecture/Packages(.gz) and write the suite's Release;
        with keyring also InRelease and Release.gpg.  sources
        (SourcePackage) are built into pool/component/source/ and listed in
        dists/suite/component/source/Sources(.gz).  Returns the suite's
        directory."""
        stanzas = []
        for deb in debs:
            path = build_deb(deb, self.root / "pool" / component)
            data = path.read_bytes()
            record = {"Package": deb.name, "Version": deb.version,
                      "Architecture": deb.architecture,
                      "Maintainer": "Test Maintainer <test@example.invalid>",
                      **deb.fields,
                      "Filename": str(path.relative_to(self.root)), "Size": str(len(data)),
                      **{("MD5sum" if k == "MD5Sum" else k): v
                         for k, v in _checksums(data).items()},
                      "Description": f"{deb.name} of the test repository"}
            stanzas.append("".join(f"{k}: {v}\n" for k, v in record.items()))
        packages = "\n".join(stanzas).encode()
        dist = self.root / "dists" / suite
        rel = f"{component}/binary-{architecture}/Packages"
        indexes = {rel: packages, rel + ".gz": gzip.compress(packages, mtime=0)}
        if sources:
            pool_dir = self.root / "pool" / component / "source" / suite
            for src in sources:
                build_source(src, pool_dir)
            listing = subprocess.run(
                ["dpkg-scansources", str(pool_dir.relative_to(self.root))], cwd=self.root,
                env=tool_env(), check=True, capture_output=True, stdin=subprocess.DEVNULL,
                timeout=120).stdout
            srel = f"{component}/source/Sources"
            indexes.update({srel: listing, srel + ".gz": gzip.compress(listing, mtime=0)})
        for name, data in indexes.items():
            self.add_file(f"dists/{suite}/{name}", data)
        fields = {"Origin": "QuillonTest", "Label": f"Test {suite}", "Suite": suite,
                  "Codename": suite, "Date": "Sat, 02 Jan 2027 00:00:00 UTC",
                  "Architectures": architecture, "Components": component}
        fields.update(release or {})
        lines = [f"{k}: {v}" for k, v in fields.items()]
        for kind in ("MD5Sum", "SHA256"):
            lines.append(f"{kind}:")
            lines += [f" {_checksums(d)[kind]} {len(d):8} {n}" for n, d in indexes.items()]
        (dist / "Release").write_text("\n".join(lines) + "\n")
        if keyring is not None:
            keyring.clearsign(dist / "Release", dist / "InRelease")
            keyring.detach_sign(dist / "Release", dist / "Release.gpg")
        return dist


class HttpServer:
    """python3 -m http.server on 127.0.0.1 at a free port, serving directory."""

    def __init__(self, directory):
        self.directory = Path(directory)
        self.proc = subprocess.Popen(
            [PYTHON, "-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
             "--directory", str(self.directory)],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
            text=True, env=tool_env())
        # "Serving HTTP on 127.0.0.1 port 41231 (http://127.0.0.1:41231/) ..."
        line = self.proc.stdout.readline()
        words = line.split()
        if "port" not in words:
            self.stop()
            raise RuntimeError(f"http.server did not start: {line!r}")
        self.port = int(words[words.index("port") + 1])
        self.url = f"http://127.0.0.1:{self.port}"

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
