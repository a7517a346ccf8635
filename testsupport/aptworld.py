"""A private package world: a directory tree with its own APT
configuration, status file and package lists, so that tests never read or
change the machine's own packaging state.

Point APT_CONFIG at `world.config` (see `world.env`) before apt_pkg.init().

A world can also carry local repositories (`add_repository`), each a
`[trusted=yes] file:` source, fetched into the world's lists with `update`
(apt-get update under the world's APT_CONFIG); `tool` runs apt-get or
apt-cache in the world.  Signed repositories served over loopback HTTP
come from testsupport.aptrepo; `add_source` and `trust` point the world at
them."""

import hashlib
import os
import subprocess
from pathlib import Path


def tool_env(**extra):
    """The environment for the package tools the tests run (apt-get, gpg,
    dpkg-deb, the HTTP server): this one without the sanitizer runtime that
    make check-asan preloads, under which gpg and gpgv hang."""
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    env.update(extra)
    return env


METHODS = Path("/usr/lib/apt/methods")


def _method_wrappers(directory):
    """A directory of wrappers that run each of the library's fetch methods
    (http, gpgv, store, …) without the sanitizer runtime, under which
    gpgv hangs; None when no runtime is preloaded."""
    if not os.environ.get("LD_PRELOAD"):
        return None
    directory.mkdir(parents=True, exist_ok=True)
    for method in METHODS.iterdir():
        wrapper = directory / method.name
        wrapper.write_text(f'#!/bin/sh\nunset LD_PRELOAD\nexec {method} "$@"\n')
        wrapper.chmod(0o755)
    return directory


class AptWorld:
    def __init__(self, root, architecture="amd64", architectures=("amd64", "i386"),
                 status=""):
        self.root = Path(root)
        self.architecture = architecture
        self.architectures = tuple(architectures)
        for sub in ("etc/apt/apt.conf.d", "etc/apt/preferences.d", "etc/apt/sources.list.d",
                    "etc/apt/trusted.gpg.d", "var/lib/apt/lists/partial",
                    "var/cache/apt/archives/partial", "var/lib/dpkg/updates", "var/log/apt"):
            (self.root / sub).mkdir(parents=True, exist_ok=True)
        self.etc = self.root / "etc/apt"
        self.status = self.root / "var/lib/dpkg/status"
        self.config = self.root / "apt.conf"
        (self.etc / "apt.conf").touch()
        (self.etc / "sources.list").touch()
        self.write_status(status)
        self.write_config()

    def write_status(self, text):
        self.status.write_text(text)

    def config_text(self, extra=""):
        archs = " ".join(f'"{a}";' for a in self.architectures)
        r = self.root
        methods = _method_wrappers(r / "methods")
        if methods is not None:
            extra = f'Dir::Bin::Methods "{methods}/";\n' + extra
        return f"""\
Dir "{r}/";
Dir::State "{r}/var/lib/apt/";
Dir::State::lists "{r}/var/lib/apt/lists/";
Dir::State::status "{self.status}";
Dir::Cache "{r}/var/cache/apt/";
Dir::Cache::archives "{r}/var/cache/apt/archives/";
Dir::Cache::pkgcache "";
Dir::Cache::srcpkgcache "";
Dir::Etc "{self.etc}/";
Dir::Etc::main "{self.etc}/apt.conf";
Dir::Etc::parts "{self.etc}/apt.conf.d";
Dir::Etc::sourcelist "{self.etc}/sources.list";
Dir::Etc::sourceparts "{self.etc}/sources.list.d";
Dir::Etc::preferences "{self.etc}/preferences";
Dir::Etc::preferencesparts "{self.etc}/preferences.d";
Dir::Etc::trusted "{self.etc}/trusted.gpg";
Dir::Etc::trustedparts "{self.etc}/trusted.gpg.d";
Dir::Log "{r}/var/log/apt/";
APT::Architecture "{self.architecture}";
APT::Architectures {{ {archs} }};
Acquire::Languages "none";
APT::Sandbox::User "root";
{extra}"""

    def write_config(self, extra=""):
        self.config.write_text(self.config_text(extra))

    @property
    def env(self):
        return {"APT_CONFIG": str(self.config)}

    def activate(self):
        """Point this process's APT_CONFIG at the world."""
        os.environ.update(self.env)

    def add_repository(self, name, suite, packages, component="main", release=None):
        """Write a repository under root/repos/name holding one suite and one
        component, and add a [trusted=yes] file: source for it.

        packages maps an architecture to the text of its Packages list;
        release maps further fields of the Release file to their values
        ({"Origin": "X", "NotAutomatic": "yes"}).  Returns the repository's
        directory."""
        repo = self.root / "repos" / name
        dist = repo / "dists" / suite
        entries = []
        for arch, text in packages.items():
            rel = f"{component}/binary-{arch}/Packages"
            path = dist / rel
            path.parent.mkdir(parents=True, exist_ok=True)
            data = text.encode()
            path.write_bytes(data)
            entries.append(f" {hashlib.sha256(data).hexdigest()} {len(data)} {rel}")
        fields = {"Suite": suite, "Architectures": " ".join(packages),
                  "Components": component}
        fields.update(release or {})
        lines = [f"{k}: {v}" for k, v in fields.items()] + ["SHA256:"] + entries
        (dist / "Release").write_text("\n".join(lines) + "\n")
        source = self.etc / "sources.list.d" / f"{name}.list"
        source.write_text(f"deb [trusted=yes] file:{repo} {suite} {component}\n")
        return repo

    def add_source(self, name, line):
        """Add the sources.list line (such as "deb http://127.0.0.1:PORT/
        suite main") as sources.list.d/name.list."""
        (self.etc / "sources.list.d" / f"{name}.list").write_text(line + "\n")

    def trust(self, keyring, name="test-archive"):
        """Trust the signatures of keyring (testsupport.aptrepo.Keyring)."""
        return keyring.export(self.etc / "trusted.gpg.d" / f"{name}.gpg")

    def tool(self, program, *args, check=True):
        """Run apt-get or apt-cache (program) with args in this world and
        return its standard output."""
        env = tool_env(**self.env, LC_ALL="C.UTF-8")
        done = subprocess.run([program, *args], env=env, capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=120)
        if check and done.returncode != 0:
            raise RuntimeError(f"{program} {' '.join(args)} failed with {done.returncode}:\n"
                               f"{done.stderr}")
        return done.stdout

    def update(self):
        """Fetch the lists of every repository into the world."""
        self.tool("apt-get", "update", "-q")


DPKG = "/usr/bin/dpkg"


class InstallWorld(AptWorld):
    """A world that really installs: its own root (self.root) with an empty
    dpkg admin directory, and Dir::Bin::dpkg pointing at a wrapper that runs
    the machine's dpkg on that root and admin directory.  Maintainer scripts
    run unchrooted with DPKG_ROOT set to the root (--force-script-chrootless),
    so they must write only under $DPKG_ROOT."""

    def __init__(self, root, **kwargs):
        super().__init__(root, architectures=("amd64",), **kwargs)
        self.admin = self.root / "var/lib/dpkg"
        for sub in ("info", "updates", "triggers"):
            (self.admin / sub).mkdir(parents=True, exist_ok=True)
        (self.admin / "available").touch()
        self.dpkg = self.root / "dpkg-wrapper"
        self.dpkg.write_text(
            "#!/bin/sh\nunset LD_PRELOAD\n"
            f'exec {DPKG} --root={self.root} --admindir={self.admin} '
            '--force-script-chrootless "$@"\n')
        self.dpkg.chmod(0o755)
        self.write_config()

    def config_text(self, extra=""):
        dpkg = getattr(self, "dpkg", None)
        if dpkg is not None:
            extra = (f'Dir::Bin::dpkg "{dpkg}";\n'
                     'Dpkg::Use-Pty "false";\n'
                     + extra)
        return super().config_text(extra)

    def installed(self):
        """{name: version} of the packages the status file lists as
        installed."""
        found = {}
        for stanza in self.status.read_text().split("\n\n"):
            fields = dict(line.split(": ", 1) for line in stanza.splitlines()
                          if ": " in line and not line.startswith(" "))
            if fields.get("Status") == "install ok installed":
                found[fields["Package"]] = fields["Version"]
        return found

    def empty_archives(self):
        """Remove every downloaded archive, so the next install fetches."""
        for deb in (self.root / "var/cache/apt/archives").glob("*.deb"):
            deb.unlink()
